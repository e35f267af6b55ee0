#include "MusicalTime.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brisel {

namespace {

// A sample count from a value that a signal (a tempo, a position) gave: not a number and negatives are 0,
// and a value beyond what the count can hold is its largest.
size_t sampleCount(double samples) {
    constexpr double beyond = 18446744073709549568.0;   // the largest double below 2^64
    return samples > 0 ? (samples < beyond ? static_cast<size_t>(samples) : std::numeric_limits<size_t>::max()) : 0;
}

} // namespace

double samplesToBeatTime(double samples, double bpm, double sampleRate) {
    return samples / sampleRate * (bpm / 60.0);
}

double beatTimeToSampleTime(double beats, double bpm, double sampleRate) {
    return beats / (bpm / 60.0) * sampleRate;
}

size_t beatTimeToSampleTimeRounded(double beats, double bpm, double sampleRate) {
    return sampleCount(std::round(beatTimeToSampleTime(beats, bpm, sampleRate)));
}

double decibelsToSamples(double decibels) {
    return std::pow(10.0, decibels * 0.05);
}

std::int32_t quantizeSampleLength(const QuantizeParams& q) {
    if (q.lengthSamples < 1)
        return 0;
    if (q.grid.empty() || !(q.bpm > 0) || std::any_of(q.grid.begin(), q.grid.end(), [](double g) { return g < 0; }))
        return q.lengthSamples;

    const double lengthBeats = q.lengthSamples / q.sampleRate * (q.bpm / 60.0);
    auto grid = q.grid;
    std::sort(grid.begin(), grid.end());
    const auto above = std::upper_bound(grid.begin(), grid.end(), lengthBeats);
    if (above == grid.begin())
        return q.lengthSamples;
    const double samples = q.sampleRate * (*(above - 1) / (q.bpm / 60.0));
    return samples > 0 ? static_cast<std::int32_t>(std::min(samples, static_cast<double>(q.lengthSamples))) : 0;
}

namespace seq {

double wrapToSequence(double position, double length) {
    const double wrapped = std::fmod(position, length);
    return wrapped < 0 ? wrapped + length : wrapped;
}

size_t sequenceLengthInSamples(const SequenceTimeParams& p) {
    return sampleCount(beatTimeToSampleTime(p.lengthInBeats, p.bpm, p.sampleRate));
}

size_t samplesUntilNextEvent(double position, const SequenceTimeParams& p, double eventPosition) {
    return beatTimeToSampleTimeRounded(wrapToSequence(eventPosition - position, p.lengthInBeats), p.bpm, p.sampleRate);
}

size_t samplesSinceEvent(double position, const SequenceTimeParams& p, double eventPosition) {
    return beatTimeToSampleTimeRounded(wrapToSequence(position - eventPosition, p.lengthInBeats), p.bpm, p.sampleRate);
}

} // namespace seq

} // namespace brisel
