#pragma once
// Collects what the process-wide log writes while it lives, as "level: text" lines. The log is set up
// first (in a folder of the test run's own) when no processor of the process did so yet.

#include <plugin-core/core/Log.h>

#include <juce_core/juce_core.h>

#include <spdlog/logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace brisel::test {

struct LogTap {
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    LogTap() {
        if (!Log::logger) {
            const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("brisel-test-log");
            folder.createDirectory();
            Log::initialize(folder.getFullPathName().toStdString());
        }
        sink->set_pattern("%l: %v");
        Log::logger->sinks().push_back(sink);
    }
    ~LogTap() {
        auto& sinks = Log::logger->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
    }
    std::vector<std::string> lines() {
        auto lines = sink->last_formatted();
        for (auto& line : lines)
            line.erase(line.find_last_not_of('\n') + 1);   // each ends in the line break the log adds
        return lines;
    }
};

} // namespace brisel::test
