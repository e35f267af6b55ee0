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

bool InertAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const {
    return supportsBusLayout(layouts, allowMono);
}

} // namespace brisel
