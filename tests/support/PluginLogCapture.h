#pragma once
// Collects what the plug-in's process-wide log writes while it lives (the log must exist: a processor was
// built, or the test initialised it).

#include <plugin-core/core/Log.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

namespace brisel::test {

class PluginLogCapture {
public:
    PluginLogCapture() : sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(text)) {
        sink->set_pattern("[%l] %v");
        brisel::Log::logger->sinks().push_back(sink);
    }
    ~PluginLogCapture() {
        auto& sinks = brisel::Log::logger->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
    }
    std::string lines() const { return text.str(); }

private:
    std::ostringstream text;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink;
};

} // namespace brisel::test
