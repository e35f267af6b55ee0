#include <plugin-core/nodes/HostAudioIO.h>
#include <plugin-core/nodes/MidiBufferView.h>
#include <plugin-core/nodes/MusicalTime.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace brisel;

juce::AudioBuffer<float> filled(int channels, int samples, std::initializer_list<float> perChannel) {
    juce::AudioBuffer<float> buffer(channels, samples);
    int c = 0;
    for (float v : perChannel)
        juce::FloatVectorOperations::fill(buffer.getWritePointer(c++), v, samples);
    return buffer;
}

TEST(BufferViews, OneChannelGivesTheSamePointerTwice) {
    juce::AudioBuffer<float> mono(1, 8), stereo(2, 8);
    EXPECT_TRUE(toBufferView(mono).isMono());
    EXPECT_FALSE(toBufferView(stereo).isMono());
    const auto sub = toConstBufferView(stereo, { 3, 5 });
    EXPECT_EQ(sub.pointers[1], stereo.getReadPointer(1) + 5);
    EXPECT_EQ(sub.numSamples(), 3u);
}

// Every host sample differs (channel * 100 + index), so a sub-block read from the wrong offset shows.
juce::AudioBuffer<float> ramp(int channels, int samples) {
    juce::AudioBuffer<float> buffer(channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample(c, i, static_cast<float>(c * 100 + i));
    return buffer;
}

TEST(HostAudio, InputIsReadFromTheSubBlocksOffsetAndMonoReachesBothChannelsAtMinusThreeDecibels) {
    struct Case { int hostChannels; float gain; int rightSource; };
    const Case cases[] = { { 1, 0.70710677f, 0 }, { 2, 1.0f, 1 } };
    for (const auto& c : cases) {
        const auto host = ramp(c.hostChannels, 16);
        juce::AudioBuffer<float> input(2, 16);
        input.clear();
        consumeInputFromHost({ host, input, 4, 8, c.hostChannels });
        for (int i = 0; i < 8; ++i) {
            EXPECT_FLOAT_EQ(input.getSample(0, i), host.getSample(0, 4 + i) * c.gain) << i;
            EXPECT_FLOAT_EQ(input.getSample(1, i), host.getSample(c.rightSource, 4 + i) * c.gain) << i;
        }
        EXPECT_FLOAT_EQ(input.getSample(0, 8), 0.0f);   // only numSamples were written
    }
}

TEST(HostAudio, MonoOutputGetsTheMeanAndStereoIsCopiedAtTheOffset) {
    const auto runtime = filled(2, 8, { 1.0f, 0.5f });
    juce::AudioBuffer<float> mono(1, 16);
    mono.clear();
    copyOutputToHost({ runtime, mono, 8, 8, 1 });
    EXPECT_FLOAT_EQ(mono.getSample(0, 8), 0.75f);
    EXPECT_FLOAT_EQ(mono.getSample(0, 7), 0.0f);

    juce::AudioBuffer<float> stereo(4, 8);
    stereo.clear();
    copyOutputToHost({ runtime, stereo, 8, 0, 4 });
    EXPECT_FLOAT_EQ(stereo.getSample(1, 3), 0.5f);
    EXPECT_FLOAT_EQ(stereo.getSample(2, 3), 0.0f);   // only the first two channels

    const auto monoRuntime = filled(1, 8, { 0.25f });
    copyOutputToHost({ monoRuntime, stereo, 8, 0, 2 });
    EXPECT_FLOAT_EQ(stereo.getSample(1, 0), 0.25f);
}

TEST(MidiView, YieldsEachSubBlocksEventsRebased) {
    const MidiEvent events[] = { { { 0x90, 60, 100 }, 10 }, { { 0x90, 61, 100 }, 255 },
                                 { { 0x80, 60, 0 }, 256 }, { { 0x80, 61, 0 }, 700 } };
    MidiBufferView view(events);
    EXPECT_TRUE(view.begin() == view.end());   // nothing before the first sub-block

    auto positions = [&] {
        std::vector<int> out;
        for (auto it = view.begin(); !(it == view.end()); ++it)
            out.push_back((*it).samplePosition);
        return out;
    };
    view.nextBlock(256);
    EXPECT_EQ(positions(), (std::vector<int> { 10, 255 }));
    view.nextBlock(256);
    EXPECT_EQ(positions(), (std::vector<int> { 0 }));
}

TEST(MusicalTime, ConvertsBetweenSamplesAndBeats) {
    EXPECT_DOUBLE_EQ(samplesToBeatTime(44100, 120, 44100), 2.0);
    EXPECT_DOUBLE_EQ(beatTimeToSampleTime(2, 120, 44100), 44100.0);
    EXPECT_EQ(beatTimeToSampleTimeRounded(0.00001, 120, 44100), 0u);
    EXPECT_EQ(beatTimeToSampleTimeRounded(0.5 / 22050.0, 120, 44100), 1u);
    EXPECT_DOUBLE_EQ(seq::wrapToSequence(-1, 4), 3.0);
    EXPECT_EQ(seq::samplesUntilNextEvent(3.5, { 120, 48000, 4 }, 0.5), 24000u);
    EXPECT_EQ(seq::samplesSinceEvent(0.5, { 120, 48000, 4 }, 3.5), 24000u);
    EXPECT_EQ(seq::sequenceLengthInSamples({ 120, 48000, 4 }), 96000u);
    EXPECT_NEAR(decibelsToSamples(-6), 0.501, 0.001);
}

TEST(MusicalTime, TemposFarOutsideMusicGiveSampleCountsWithinRange) {
    constexpr auto largest = std::numeric_limits<size_t>::max();
    struct Case { double beats, bpm; size_t rounded, sequence; };
    const Case cases[] = {
        { 4, 1e-15, largest, largest },   // a tempo near 0: longer than any count
        { 4, 1e40, 0, 0 },                // beyond 1e36 BPM: shorter than a sample
        { 4, std::nan(""), 0, 0 },
        { -2, 120, 0, 0 },                // before the start
        { 4, 120, 96000, 96000 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(beatTimeToSampleTimeRounded(c.beats, c.bpm, 48000), c.rounded) << c.beats << " beats at " << c.bpm;
        EXPECT_EQ(seq::sequenceLengthInSamples({ c.bpm, 48000, c.beats }), c.sequence) << c.beats << " beats at " << c.bpm;
        if (c.beats >= 0)   // within the sequence: the event lies as far ahead as the beats say
            EXPECT_EQ(seq::samplesUntilNextEvent(0, { c.bpm, 48000, 8 }, c.beats), c.rounded) << c.beats << " beats at " << c.bpm;
    }
    EXPECT_EQ(quantizeSampleLength({ 2147483647, 1e-300, 48000, { 0.5, 1 } }), 2147483647);
    EXPECT_EQ(quantizeSampleLength({ 2147483647, 1e300, 48000, { 0.5, 1 } }), 0);
}

TEST(MusicalTime, QuantizesDownToTheLongestGridLengthThatFits) {
    struct Case { QuantizeParams params; std::int32_t expected; };
    const Case cases[] = {
        { { 100000, 120, 48000, { 4, 1, 2 } }, 96000 },
        { { 100000, 120, 48000, { 8 } }, 100000 },
        { { 0, 120, 48000, { 1 } }, 0 },
        { { 100000, 120, 48000, {} }, 100000 },
        { { 100000, 0, 48000, { 1 } }, 100000 },
        { { 100000, 120, 48000, { 1, -1 } }, 100000 },
        { { 96000, 120, 48000, { 1, 2, 4 } }, 96000 },   // exactly 4 beats: kept
        { { 95999, 120, 48000, { 1, 2, 4 } }, 48000 },   // just below 4 beats: down to 2
        // 1 beat at 130 BPM is 20353.85 samples: truncated, not rounded
        { { 30000, 130, 44100, { 1, 2 } }, 20353 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(quantizeSampleLength(c.params), c.expected) << c.params.lengthSamples;
}

} // namespace
