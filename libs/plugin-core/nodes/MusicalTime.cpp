#include "MusicalTime.h"

#include <algorithm>
#include <cmath>

namespace brisel {

double samplesToBeatTime(double samples, double bpm, double sampleRate) {
    return samples / sampleRate * (bpm / 60.0);
}

double beatTimeToSampleTime(double beats, double bpm, double sampleRate) {
    return beats / (bpm / 60.0) * sampleRate;
}

size_t beatTimeToSampleTimeRounded(double beats, double bpm, double sampleRate) {
    return static_cast<size_t>(std::round(beatTimeToSampleTime(beats, bpm, sampleRate)));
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
    return static_cast<std::int32_t>(q.sampleRate * (*(above - 1) / (q.bpm / 60.0)));
}

namespace seq {

double wrapToSequence(double position, double length) {
    const double wrapped = std::fmod(position, length);
    return wrapped < 0 ? wrapped + length : wrapped;
}

size_t sequenceLengthInSamples(const SequenceTimeParams& p) {
    return static_cast<size_t>(beatTimeToSampleTime(p.lengthInBeats, p.bpm, p.sampleRate));
}

size_t samplesUntilNextEvent(double position, const SequenceTimeParams& p, double eventPosition) {
    return beatTimeToSampleTimeRounded(wrapToSequence(eventPosition - position, p.lengthInBeats), p.bpm, p.sampleRate);
}

size_t samplesSinceEvent(double position, const SequenceTimeParams& p, double eventPosition) {
    return beatTimeToSampleTimeRounded(wrapToSequence(position - eventPosition, p.lengthInBeats), p.bpm, p.sampleRate);
}

} // namespace seq

} // namespace brisel
