#include "LogBridge.h"

#include "Log.h"

#include <tracing/Registry.h>

#include <stdexcept>
#include <string>

namespace plugin_rs {

namespace {

constexpr std::string_view target = "plugin_rs";

class ForwardingLayer final : public tracing::Layer {
public:
    void onEvent(const tracing::Event& event) override {
        std::string message;
        for (const auto& field : event.fields)
            if (field.name == "message")
                message = tracing::debugFormat(field.value);

        const std::string line = std::string(event.target) + ": " + message;
        switch (event.level) {
            case tracing::Level::trace: log_trace(line.data(), line.size()); break;
            case tracing::Level::debug: log_debug(line.data(), line.size()); break;
            case tracing::Level::info: log_info(line.data(), line.size()); break;
            case tracing::Level::warn: log_warn(line.data(), line.size()); break;
            case tracing::Level::error: log_error(line.data(), line.size()); break;
        }
    }
};

} // namespace

void log_trace(const char* text, std::size_t length) { brisel::Log::trace({ text, length }); }
void log_debug(const char* text, std::size_t length) { brisel::Log::debug({ text, length }); }
void log_info(const char* text, std::size_t length) { brisel::Log::info({ text, length }); }
void log_warn(const char* text, std::size_t length) { brisel::Log::warn({ text, length }); }
void log_error(const char* text, std::size_t length) { brisel::Log::error({ text, length }); }

void init_logging(std::string_view level) {
    const auto filter = tracing::LevelFilter::parse(level);
    if (!filter)
        throw std::runtime_error("Invalid logging level");

    auto subscriber = std::make_shared<tracing::Registry>();
    subscriber->with(*filter).with(std::make_unique<ForwardingLayer>());
    if (!tracing::setGlobalDefault(subscriber))
        throw std::runtime_error("setting default subscriber failed");

    tracing::info(target, "Logging initialized with level: " + std::string(tracing::levelName(filter->level())));
    tracing::debug(target, "Testing debug message");
}

} // namespace plugin_rs
