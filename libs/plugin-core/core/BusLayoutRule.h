#pragma once
// The buses both editions accept: input and output alike, stereo, or mono where the edition allows it.

#include <juce_audio_processors/juce_audio_processors.h>

namespace brisel {

inline bool supportsBusLayout(const juce::AudioProcessor::BusesLayout& layouts, bool allowMono) {
    const auto output = layouts.getMainOutputChannelSet();
    if (layouts.getMainInputChannelSet() != output)
        return false;
    if (output == juce::AudioChannelSet::stereo())
        return true;
    return output == juce::AudioChannelSet::mono() && allowMono;
}

} // namespace brisel
