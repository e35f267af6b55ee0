#pragma once
// What an entry function hands the host when the real processor could not be built: the same buses,
// silence and no editor. JUCE's wrapper cannot take "no instance" or an exception, and the host must
// survive a plug-in that fails to start. It keeps the chunk the host restores and answers it unchanged,
// so saving the project does not overwrite the user's state with nothing.

#include "FactoryProgram.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace brisel {

class InertAudioProcessor final : public juce::AudioProcessor {
public:
    explicit InertAudioProcessor(bool allowMono);

    const juce::String getName() const override { return {}; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return factoryProgramName; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

private:
    bool allowMono;
    juce::MemoryBlock keptState;
};

} // namespace brisel
