// The sounds a bundle ships: every WAV file of its folder, at the rate a runtime asks for.

#include <plugin-core/core/BundledSounds.h>

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace {

using brisel::BundledSounds;

void writeWav(const juce::File& file, const juce::AudioBuffer<float>& audio, double rate) {
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(file.createOutputStream().release(), rate, static_cast<unsigned>(audio.getNumChannels()), 24, {}, 0));
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()));
}

juce::AudioBuffer<float> tone(int channels, int frames, double cycles) {
    juce::AudioBuffer<float> audio(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample(c, i, 0.5f * static_cast<float>(std::sin(cycles * (c + 1) * i / frames * 2 * juce::MathConstants<double>::pi)));
    return audio;
}

struct SoundsFolder {
    juce::TemporaryFile temporary;
    juce::File folder = temporary.getFile();
    SoundsFolder() {
        folder.createDirectory();
        writeWav(folder.getChildFile("low.wav"), tone(1, 4410, 10), 44100);
        writeWav(folder.getChildFile("wide.wav"), tone(2, 960, 3), 48000);
        folder.getChildFile("broken.wav").replaceWithText("RIFF, but nothing after");
        folder.getChildFile("readme.txt").replaceWithText("not a sound");
    }
    ~SoundsFolder() { folder.deleteRecursively(); }
};

TEST(BundledSounds, OffersEveryWavFileOfItsFolderAtTheAskedRateAndLeavesOutWhatDoesNotDecode) {
    SoundsFolder sounds;
    BundledSounds bundled(sounds.folder);
    const auto& at48 = bundled.atRate(48000);
    ASSERT_EQ(at48.size(), 2u);
    EXPECT_EQ(at48[0].name, "sounds/low");
    EXPECT_EQ(at48[1].name, "sounds/wide");

    // Resampled from 44.1 kHz, the mono file playing on both sides.
    const auto& low = *at48[0].resource;
    ASSERT_EQ(low.numChannels(), 2u);
    EXPECT_EQ(low.numSamples(), 4800u);
    EXPECT_DOUBLE_EQ(at48[0].seconds, 0.1);
    const auto left = low.getChannelData(0), right = low.getChannelData(1);
    EXPECT_TRUE(std::equal(left.data, left.data + left.size, right.data));

    // Already at the rate: the file's two channels as they were written (24-bit).
    const auto& wide = *at48[1].resource;
    ASSERT_EQ(wide.numSamples(), 960u);
    const auto written = tone(2, 960, 3);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 960; i += 37)
            EXPECT_NEAR(wide.getChannelData(static_cast<size_t>(c)).data[i], written.getSample(c, i), 1e-6f) << c << ' ' << i;

    // Runtimes at one rate share the same resources; another rate gets its own.
    const auto shared = at48[0].resource;
    EXPECT_EQ(bundled.atRate(48000)[0].resource, shared);
    const auto& at96 = bundled.atRate(96000);
    ASSERT_EQ(at96.size(), 2u);
    EXPECT_EQ(at96[0].resource->numSamples(), 9600u);
    EXPECT_EQ(at96[1].resource->numSamples(), 1920u);
}

TEST(BundledSounds, AFolderThatDoesNotExistShipsNothing) {
    BundledSounds bundled(juce::File("/nonexistent/brisel/sounds"));
    EXPECT_TRUE(bundled.atRate(48000).empty());
}

} // namespace
