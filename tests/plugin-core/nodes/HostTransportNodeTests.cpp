// The host-transport nodes read the block's host context, or a default transport without one, and the
// PPQ clock counts beats exactly as the beat-time node does.

#include <plugin-core/nodes/BeatTimeNode.h>
#include <plugin-core/nodes/HostTransportNodes.h>
#include <plugin-core/nodes/PPQTimeNode.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr float untouched = -7.0f;

// Renders one block of a node with up to three output channels, prefilled with `untouched`.
struct OutputRig {
    std::array<std::vector<float>, 3> channels;
    std::array<float*, 3> pointers {};

    template <typename Node>
    void process(Node& node, const brisel::PluginBlockContext* host, std::size_t numChannels, std::size_t samples = 48) {
        for (std::size_t c = 0; c < channels.size(); ++c) {
            channels[c].assign(48, untouched);
            pointers[c] = channels[c].data();
        }
        elem::BlockContext<float> context;
        context.outputData = pointers.data();
        context.numOutputChannels = numChannels;
        context.numSamples = samples;
        context.userData = const_cast<brisel::PluginBlockContext*>(host);
        node.process(context);
    }
    bool holds(std::size_t channel, float value) const {
        for (float x : channels[channel])
            if (!(x == value))
                return false;
        return true;
    }
};

brisel::PluginBlockContext transport(double bpm, double ppq, bool playing, int numerator, int denominator) {
    brisel::PluginBlockContext host;
    host.bpm = bpm;
    host.ppqPosition = ppq;
    host.isPlaying = playing;
    host.timeSigNumerator = numerator;
    host.timeSigDenominator = denominator;
    return host;
}

TEST(HostTransportNodes, TheTempoNodeReplacesATempoNotAboveZeroByItsFallback) {
    brisel::HostBPM<float> node(1, 48000, 48);
    OutputRig rig;
    const auto stopped = transport(0.0, 0, false, 4, 4);
    rig.process(node, &stopped, 2);
    EXPECT_TRUE(rig.holds(0, 120.0f));
    EXPECT_TRUE(rig.holds(1, untouched));

    EXPECT_EQ(node.setProperty("fallback", elem::js::Value(92.25)), 0);
    EXPECT_EQ(node.getPropertyWithDefault("fallback", {}), elem::js::Value(92.25));
    rig.process(node, &stopped, 1);
    EXPECT_TRUE(rig.holds(0, 92.25f));
    const auto negative = transport(-5.0, 0, false, 4, 4);
    rig.process(node, &negative, 1);
    EXPECT_TRUE(rig.holds(0, 92.25f));

    // A text is refused and the fallback in force stays.
    EXPECT_EQ(node.setProperty("fallback", elem::js::Value("140")), 5);
    EXPECT_EQ(node.getPropertyWithDefault("fallback", {}), elem::js::Value(92.25));
    rig.process(node, &stopped, 1);
    EXPECT_TRUE(rig.holds(0, 92.25f));

    const auto reported = transport(98.5, 0, true, 4, 4);
    rig.process(node, &reported, 1);
    EXPECT_TRUE(rig.holds(0, 98.5f));
    const auto notANumber = transport(std::numeric_limits<double>::quiet_NaN(), 0, true, 4, 4);
    rig.process(node, &notANumber, 1);
    EXPECT_TRUE(std::isnan(rig.channels[0][47]));
    EXPECT_EQ(node.setProperty("other", elem::js::Value("kept")), 0);
    EXPECT_EQ(node.getPropertyWithDefault("other", {}), elem::js::Value("kept"));
}

TEST(HostTransportNodes, EachNodeFillsItsChannelsWithTheHostsValueAndLeavesTheRest) {
    const auto host = transport(133.0, 17.375, true, 6, 8);
    OutputRig rig;

    brisel::HostPPQ<float> ppq(1, 48000, 48);
    rig.process(ppq, &host, 2);
    EXPECT_TRUE(rig.holds(0, 17.375f));
    EXPECT_TRUE(rig.holds(1, untouched));

    brisel::HostPlaybackState<float> state(2, 48000, 48);
    rig.process(state, &host, 1);
    EXPECT_TRUE(rig.holds(0, 1.0f));
    const auto stopped = transport(133.0, 17.375, false, 6, 8);
    rig.process(state, &stopped, 1);
    EXPECT_TRUE(rig.holds(0, 0.0f));

    brisel::HostTimeSignature<float> signature(3, 48000, 48);
    rig.process(signature, &host, 1);
    EXPECT_TRUE(rig.holds(0, 6.0f));
    EXPECT_TRUE(rig.holds(1, untouched));
    rig.process(signature, &host, 3);
    EXPECT_TRUE(rig.holds(0, 6.0f));
    EXPECT_TRUE(rig.holds(1, 8.0f));
    EXPECT_TRUE(rig.holds(2, untouched));

    // A short block writes only its samples; no output channels, nothing at all.
    rig.process(signature, &host, 2, 5);
    EXPECT_EQ(rig.channels[1][4], 8.0f);
    EXPECT_EQ(rig.channels[1][5], untouched);
    rig.process(signature, &host, 0);
    EXPECT_TRUE(rig.holds(0, untouched));
}

TEST(HostTransportNodes, WithoutAHostContextTheNodesReadADefaultTransport) {
    OutputRig rig;
    brisel::HostBPM<float> bpm(1, 48000, 48);
    rig.process(bpm, nullptr, 1);
    EXPECT_TRUE(rig.holds(0, 120.0f));
    brisel::HostPPQ<float> ppq(2, 48000, 48);
    rig.process(ppq, nullptr, 1);
    EXPECT_TRUE(rig.holds(0, 0.0f));
    brisel::HostPlaybackState<float> state(3, 48000, 48);
    rig.process(state, nullptr, 1);
    EXPECT_TRUE(rig.holds(0, 0.0f));
    brisel::HostTimeSignature<float> signature(4, 48000, 48);
    rig.process(signature, nullptr, 2);
    EXPECT_TRUE(rig.holds(0, 4.0f));
    EXPECT_TRUE(rig.holds(1, 4.0f));
}

// Drives a clock node with a varying tempo, a run gate and resets, block by block.
template <typename Node>
std::vector<float> runClock(std::size_t children) {
    Node node(1, 44100, 64);
    std::vector<float> bpm(64), run(64), reset(64), out(64), all;
    for (int block = 0; block < 12; ++block) {
        for (int i = 0; i < 64; ++i) {
            bpm[static_cast<std::size_t>(i)] = 60.0f + static_cast<float>(block * 64 + i) * 0.37f;
            reset[static_cast<std::size_t>(i)] = (block == 5 && i == 17) ? 1.0f : 0.0f;
            run[static_cast<std::size_t>(i)] = (block == 3 && i == 0) || block == 8 ? 0.0f : 1.0f;
        }
        const float* inputs[3] = { bpm.data(), run.data(), reset.data() };
        float* outputs[1] = { out.data() };
        elem::BlockContext<float> context;
        context.inputData = inputs;
        context.numInputChannels = block == 10 ? 2 : children;
        context.outputData = outputs;
        context.numOutputChannels = 1;
        context.numSamples = 64;
        node.process(context);
        all.insert(all.end(), out.begin(), out.end());
    }
    return all;
}

TEST(PPQTimeNode, CountsLikeTheBeatTimeNodeForTheSameInputs) {
    const auto ppq = runClock<brisel::PPQTimeNode<float>>(3);
    EXPECT_EQ(ppq, runClock<brisel::BeatTimeNode<float>>(3));

    // Spot checks against the count: sample k of the first block is the tempo's running sum before it.
    double count = 0.0;
    for (int k = 0; k < 64; ++k) {
        EXPECT_FLOAT_EQ(ppq[static_cast<std::size_t>(k)], static_cast<float>(count)) << k;
        count += (static_cast<double>(60.0f + static_cast<float>(k) * 0.37f) / 60.0) / 44100.0;
    }
    EXPECT_EQ(ppq[5 * 64 + 17], 0.0f);                          // the reset sample
    EXPECT_GT(ppq[5 * 64 + 18], 0.0f);
    EXPECT_EQ(ppq[3 * 64 + 63], ppq[3 * 64]);                   // run closed at the block's first sample
    EXPECT_EQ(ppq[10 * 64 + 3], 0.0f);                          // two children: silent
    EXPECT_GT(ppq[11 * 64], ppq[9 * 64 + 63]);                  // three again: continues from the kept count
}

} // namespace
