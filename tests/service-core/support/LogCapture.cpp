#include "LogCapture.h"

#include "tracing/Tracing.h"

#include <memory>
#include <mutex>

namespace service_core::testing {
namespace {

class Recorder final : public tracing::Subscriber {
public:
    bool enabled(tracing::Level) const override { return true; }
    void event(const tracing::Event& event) override {
        std::string line = std::string(tracing::levelName(event.level)) + " " + std::string(event.target) + ":";
        for (const auto& field : event.fields)
            line += " " + tracing::debugFormat(field.value);
        std::lock_guard lock(mutex);
        records.push_back(line);
    }

    std::mutex mutex;
    std::vector<std::string> records;
};

Recorder& recorder() {
    static const auto shared = [] {
        auto made = std::make_shared<Recorder>();
        tracing::setGlobalDefault(made);
        return made;
    }();
    return *shared;
}

} // namespace

LogCapture::LogCapture() {
    auto& r = recorder();
    std::lock_guard lock(r.mutex);
    r.records.clear();
}

std::vector<std::string> LogCapture::lines() const {
    auto& r = recorder();
    std::lock_guard lock(r.mutex);
    return r.records;
}

} // namespace service_core::testing
