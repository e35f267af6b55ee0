#include "LogBindings.h"

#include "../HostApplication.h"

#include "../../core/Log.h"
#include "../../core/LogLine.h"

#include <sentry/ErrorReporter.h>

#include <juce_audio_processors/juce_audio_processors.h>

namespace brisel::bindings {

namespace {

constexpr const char* errorReportLogger = "custom";

} // namespace

void log(const choc::value::ValueView& args, const Reply& reply) {
    if (!areStringArguments(args, 2))
        return reply({}, invalidArguments);
    const auto line = asOneLogLine(args[0].getString());
    const auto level = args[1].getString();
    if (level == "error")
        Log::error(line);
    else if (level == "warn")
        Log::warn(line);
    else
        Log::info(line);
    reply({}, {});
}

void reportError(const choc::value::ValueView& args, const Reply& reply) {
    if (!isStringArgument(args, 0))
        return reply({}, invalidArguments);
    const std::string message(args[0].getString());
    Log::error(asOneLogLine(message));
    sentry::captureEvent(sentry::newMessageEvent(sentry::Level::error, errorReportLogger, message));
    reply({}, {});
}

void getHostApplicationName(const Reply& reply) {
    if (const auto host = findHostApplicationPath())
        return reply(choc::value::Value(hostApplicationName(*host)), {});
    reply(choc::value::Value(juce::PluginHostType().getHostDescription()), {});
}

void getBuildNumber(const Reply& reply) {
    reply(choc::value::Value(BRISEL_BUILD_NUMBER), {});
}

} // namespace brisel::bindings
