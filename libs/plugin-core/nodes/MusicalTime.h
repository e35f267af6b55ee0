#pragma once
// Conversions between samples, seconds and beats for the sequencing nodes. Constant time, no allocation,
// except quantizeSampleLength, which copies its grid (it runs off the audio thread).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brisel {

double samplesToBeatTime(double samples, double bpm, double sampleRate);
double beatTimeToSampleTime(double beats, double bpm, double sampleRate);
size_t beatTimeToSampleTimeRounded(double beats, double bpm, double sampleRate);   // half away from zero
double decibelsToSamples(double decibels);   // a linear gain factor, whatever the name says

struct QuantizeParams {
    std::int32_t lengthSamples;
    double bpm;
    double sampleRate;
    std::vector<double> grid;   // lengths in beats, any order
};

// Snaps a length down to the longest grid length that fits.
std::int32_t quantizeSampleLength(const QuantizeParams& params);

namespace seq {

struct SequenceTimeParams {
    double bpm;
    double sampleRate;
    double lengthInBeats;
};

double wrapToSequence(double position, double length);
size_t sequenceLengthInSamples(const SequenceTimeParams& params);
size_t samplesUntilNextEvent(double position, const SequenceTimeParams& params, double eventPosition);
size_t samplesSinceEvent(double position, const SequenceTimeParams& params, double eventPosition);

} // namespace seq

} // namespace brisel
