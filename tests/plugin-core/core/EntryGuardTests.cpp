#include <plugin-core/core/EntryGuard.h>

#include <gtest/gtest.h>

namespace {

std::unique_ptr<juce::AudioProcessor> failingConstruction(bool allowMono) {
    return std::unique_ptr<juce::AudioProcessor>(brisel::createProcessorOrInert(
        []() -> std::unique_ptr<juce::AudioProcessor> { throw std::runtime_error("no data folder"); }, allowMono));
}

std::string chunkOf(juce::AudioProcessor& processor) {
    juce::MemoryBlock block("left over", 9);
    processor.getStateInformation(block);
    return { static_cast<const char*>(block.getData()), block.getSize() };
}

TEST(EntryGuard, FailedConstructionGivesAnInertProcessorThatKeepsTheRestoredChunk) {
    auto processor = failingConstruction(false);
    ASSERT_NE(processor, nullptr);
    EXPECT_FALSE(processor->hasEditor());
    EXPECT_EQ(chunkOf(*processor), "");   // nothing restored yet: the empty chunk it started with

    const std::string chunks[] = {
        R"({"appState":{"page":{"a":1}},"graphState":"[[5]]"})",
        std::string("not json \0 with a zero byte", 27),
        R"({"appState":null,"graphState":""})",
    };
    for (const auto& chunk : chunks) {
        processor->setStateInformation(chunk.data(), static_cast<int>(chunk.size()));
        EXPECT_EQ(chunkOf(*processor), chunk);
        EXPECT_EQ(chunkOf(*processor), chunk);   // reading does not use it up
    }
    processor->setStateInformation(nullptr, 0);
    EXPECT_EQ(chunkOf(*processor), "");
}

TEST(EntryGuard, InertProcessorKeepsTheBusesAndPlaysSilence) {
    auto processor = failingConstruction(true);
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add(juce::AudioChannelSet::mono());
    mono.outputBuses.add(juce::AudioChannelSet::mono());
    EXPECT_TRUE(processor->checkBusesLayoutSupported(mono));
    EXPECT_FALSE(failingConstruction(false)->checkBusesLayoutSupported(mono));

    juce::AudioBuffer<float> buffer(2, 64);
    for (int i = 0; i < 64; ++i)
        buffer.setSample(i % 2, i, 0.5f + static_cast<float>(i) / 128.0f);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 3);
    processor->processBlock(buffer, midi);
    EXPECT_EQ(buffer.getMagnitude(0, 64), 0.0f);
    EXPECT_TRUE(midi.isEmpty());
    EXPECT_EQ(processor->getNumPrograms(), 1);
    EXPECT_EQ(processor->getProgramName(0), "Default");
}

} // namespace
