#pragma once
// Tempo, position, time signature and transport as a host reports them, advanced block by block. The
// tempo ramps linearly from its start at sample 0 to its end at the last sample; the position in
// quarter notes advances by the tempo's integral, so it runs faster as the tempo rises.

#include "RenderArguments.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace brisel::host {

class RampPlayHead final : public juce::AudioPlayHead {
public:
    RampPlayHead(TempoRamp tempo, host::TimeSignature signature, double sampleRate, juce::int64 totalSamples, bool playing);

    juce::Optional<PositionInfo> getPosition() const override;
    void advance(int frames);

    double bpmAt(juce::int64 sample) const;

private:
    TempoRamp tempo;
    host::TimeSignature signature;
    double sampleRate;
    juce::int64 totalSamples;
    bool playing;
    juce::int64 samples = 0;
    double ppq = 0.0;
};

} // namespace brisel::host
