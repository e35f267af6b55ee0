#pragma once
// The render command's arguments that carry more than one number: a tempo that may ramp, a time
// signature, and a batch applied at a time. Each parser throws HostError with one line naming the
// option and what it takes.

#include <juce_core/juce_core.h>

#include <string>

namespace brisel::host {

// "--bpm A" (steady) or "--bpm A:B" (linear from A at the start to B at the end of the render).
struct TempoRamp {
    double start = 120.0;
    double end = 120.0;
};
TempoRamp parseTempo(const std::string& text);

// "--time-signature N/D".
struct TimeSignature {
    int numerator = 4;
    int denominator = 4;
};
TimeSignature parseTimeSignature(const std::string& text);

// "--graph-at SECONDS=BATCH.json": seconds from the start of the render.
struct TimedBatch {
    double seconds = 0.0;
    juce::File file;
};
TimedBatch parseTimedBatch(const std::string& text);

// "--instances N".
int parseInstances(const std::string& text);

} // namespace brisel::host
