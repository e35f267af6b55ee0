#pragma once
// The time-stretch engine keeps what Rubber Band reports instead of writing it on the audio thread; a
// node that owns an engine hands the reports to the log where the runtime collects node events.

#include "../core/Log.h"

#include <stretch/TimeStretcher.h>

#include <functional>
#include <string>

namespace brisel {

inline std::string describeStretchReport(const stretch::Report& report) {
    std::string text = std::string("time-stretch engine: ") + (report.text ? report.text : "");
    if (report.values > 0)
        text += " " + std::to_string(report.first);
    if (report.values > 1)
        text += " " + std::to_string(report.second);
    return text;
}

// Not the audio thread. An engine without reports (a test's) has nothing to hand on.
template <typename Engine>
void logStretchReports(const Engine& engine) {
    if constexpr (requires { engine.takeReports(std::function<void(const stretch::Report&)> {}); }) {
        const std::size_t lost = engine.takeReports([](const stretch::Report& report) { Log::warn(describeStretchReport(report)); });
        if (lost > 0)
            Log::warn("time-stretch engine: " + std::to_string(lost) + " more reports did not fit and were lost");
    }
}

} // namespace brisel
