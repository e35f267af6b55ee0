#pragma once
// Copies between the host's buffers and the runtime's two-channel buffers, once per sub-block. A mono
// host input reaches both runtime channels at -3 dB; a mono host output gets the mean of the two. The host
// never gets a NaN or an infinity (they would poison its mix bus): such samples reach it as 0.

#include "AudioBufferView.h"

namespace brisel {

struct ConsumeInputParams {
    const juce::AudioBuffer<float>& hostBuffer;
    juce::AudioBuffer<float>& runtimeInput;
    size_t startSample;
    size_t numSamples;
    int hostChannels;
};

struct CopyOutputParams {
    const juce::AudioBuffer<float>& runtimeOutput;
    juce::AudioBuffer<float>& hostBuffer;
    size_t numSamples;
    size_t startSample;
    int hostChannels;
};

void consumeInputFromHost(const ConsumeInputParams& params);
// True when a sample that was not finite was replaced by 0.
bool copyOutputToHost(const CopyOutputParams& params);

} // namespace brisel
