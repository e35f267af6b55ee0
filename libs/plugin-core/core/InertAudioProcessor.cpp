#include "InertAudioProcessor.h"

#include "BusLayoutRule.h"

namespace brisel {

InertAudioProcessor::InertAudioProcessor(bool allowMono)
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      allowMono(allowMono) {}

void InertAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
    buffer.clear();
    midi.clear();
}

void InertAudioProcessor::getStateInformation(juce::MemoryBlock& destData) {
    destData = keptState;
}

void InertAudioProcessor::setStateInformation(const void* data, int sizeInBytes) {
    if (data == nullptr || sizeInBytes <= 0)
        keptState.reset();
    else
        keptState.replaceAll(data, static_cast<size_t>(sizeInBytes));
}

bool InertAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const {
    return supportsBusLayout(layouts, allowMono);
}

} // namespace brisel
