#include "RenderArguments.h"

#include "NumberOptions.h"
#include "PluginBundle.h"

namespace brisel::host {

namespace {

constexpr double maxBpm = 1000.0;
constexpr int maxNumerator = 64;
constexpr int maxInstances = 64;

double bpm(const std::string& text, const std::string& whole) {
    const auto value = finiteNumber(text);
    if (!value || *value <= 0 || *value > maxBpm)
        throw HostError("--bpm takes a tempo above 0 and at most 1000, or two as START:END: " + whole);
    return *value;
}

} // namespace

TempoRamp parseTempo(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
        const double steady = bpm(text, text);
        return { steady, steady };
    }
    return { bpm(text.substr(0, colon), text), bpm(text.substr(colon + 1), text) };
}

TimeSignature parseTimeSignature(const std::string& text) {
    const auto slash = text.find('/');
    const auto numerator = slash == std::string::npos ? std::nullopt : wholeNumber(text.substr(0, slash));
    const auto denominator = slash == std::string::npos ? std::nullopt : wholeNumber(text.substr(slash + 1));
    const bool powerOfTwo = denominator && *denominator >= 1 && *denominator <= 32 && (*denominator & (*denominator - 1)) == 0;
    if (!numerator || *numerator < 1 || *numerator > maxNumerator || !powerOfTwo)
        throw HostError("--time-signature takes N/D, N from 1 to 64 and D one of 1, 2, 4, 8, 16, 32: " + text);
    return { *numerator, *denominator };
}

TimedBatch parseTimedBatch(const std::string& text) {
    const auto equals = text.find('=');
    const auto seconds = equals == std::string::npos ? std::nullopt : finiteNumber(text.substr(0, equals));
    if (!seconds || *seconds < 0 || equals + 1 == text.size())
        throw HostError("--graph-at takes SECONDS=BATCH.json with SECONDS not negative: " + text);
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(text.substr(equals + 1)));
    if (!file.existsAsFile())
        throw HostError("cannot read the graph file: " + text.substr(equals + 1));
    return { *seconds, file };
}

int parseInstances(const std::string& text) {
    const auto value = wholeNumber(text);
    if (!value || *value < 1 || *value > maxInstances)
        throw HostError("--instances takes a whole number from 1 to 64: " + text);
    return *value;
}

} // namespace brisel::host
