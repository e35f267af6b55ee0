#pragma once
// Brings decoded audio to the rate a runtime plays at, with libsoxr's very-high-quality resampler, one
// channel at a time. Always answers new memory, even when the rates match (then an exact copy), so the
// caller may let the source go.

#include "AudioBufferView.h"
#include "Result.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace brisel {

struct ResampleParams {
    double sourceSampleRate;
    double targetSampleRate;
};

// One channel out when the view's two pointers are the same, else two; round(frames x target / source)
// frames each. Fails only for a rate of 0 or less or a count too large to hold.
Result<juce::AudioBuffer<float>> resampleIfNeeded(AudioBufferView<const float> source, const ResampleParams& params);

} // namespace brisel
