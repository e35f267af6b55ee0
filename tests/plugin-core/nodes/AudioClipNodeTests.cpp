// The clip nodes "brisel::audio_clip" and "brisel::audio_clip:2": events, seeks, cross-fades and the
// stretched path, block by block as the runtime drives them. Node logic runs on a scripted engine with
// declared latencies; the real engine checks what only it can show.

#include "NodeHarness.h"
#include "ScriptedStretchEngine.h"

#include <plugin-core/nodes/AudioClipNode.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using brisel::test::beatsOf;
using brisel::test::clipSample;
using brisel::test::NodeHarness;
using brisel::test::ScriptedStretchEngine;
using Call = ScriptedStretchEngine::Call;

// A beat of a clip made at 120 BPM is 24000 samples long at this rate, so a block of 256 at 120
// BPM moves the host on by about 0.0107 beats. The clip positions expected below follow from that:
// beat 2.5 is sample 60000.
constexpr double rate = 48000;
constexpr int block = 256;

using MonoClip = brisel::AudioClipPlayer<float, false, ScriptedStretchEngine>;
using StereoClip = brisel::AudioClipPlayer<float, true, ScriptedStretchEngine>;

elem::js::Value json(const char* text) { return elem::js::parseJSON(text); }

// One harness and one node, ready to play. Tests build a fresh one for each case, so a read
// position, a fade or recorded engine calls cannot carry over into the next case. The harness is
// declared before the node and is therefore destroyed after it.
template <typename Node>
struct Clip {
    NodeHarness h;
    Node node { 1, rate, block };
    explicit Clip(int outputs = 1, int clipChannels = 1, std::size_t length = 200000, const char* seq = R"([{"time": 0, "value": 1}])")
        : h(outputs, block) {
        // The clip has to be added before the path is set, since a path that names no added clip
        // is refused with 6. The checks are EXPECT because ASSERT returns from its function, which
        // does not work in a constructor.
        h.addClip("clip", clipChannels, length, clipSample);
        EXPECT_EQ(h.set(node, "path", elem::js::Value("clip")), 0);
        EXPECT_EQ(h.set(node, "seq", json(seq)), 0);
    }
    // Plays blocks from beat t at a steady tempo, answering channel `channel` of all of them.
    std::vector<float> play(double& t, double bpm, int blocks, double run = 1, int channel = 0) {
        std::vector<float> out;
        for (int b = 0; b < blocks; ++b) {
            const auto& o = h.run(node, { t, bpm, run });
            out.insert(out.end(), o[channel].begin(), o[channel].end());
            // The caller's t moves on only after the block has run, so the node gets the beat of
            // the block's first sample and a later call goes on where this one ended. It also
            // moves while the run gate is 0, on which the gate's test relies.
            t += beatsOf(block, bpm, rate);
        }
        return out;
    }
};

TEST(AudioClip, AtTheClipsTempoItPlaysSampleForSampleAfterA50SampleFadeAndShiftChangesNothing) {
    for (const double shift : { 0.0, 7.0 }) {
        Clip<MonoClip> c;
        EXPECT_EQ(c.h.set(c.node, "shift", elem::js::Value(shift)), 0);
        double t = 0;
        const auto out = c.play(t, 120, 4);
        for (std::size_t i = 0; i < out.size(); ++i) {
            // Sample 0 is silent, sample 25 has half the level and sample 50 is the first at full
            // level.
            const float gain = std::min(1.0f, 0.02f * float(i));   // the gain before each step
            ASSERT_NEAR(out[i], clipSample(0, i) * gain, 1e-6) << "shift " << shift << " sample " << i;
        }
        // Even with a shift of 7 the engine must not have been called, not so much as for a seek:
        // the direct path leaves the pitch shift out altogether.
        EXPECT_TRUE(c.node.stretchEngine().calls.empty());
    }
}

TEST(AudioClip, TheEngineGetsTheInputCountTheTempoRatioAsks) {
    struct Case {
        double bpm, inputsPerBlock;
    };
    // Inputs per block are 256 divided by the ratio 120 / bpm, which is held between 0.25 and 4.
    // So 60 BPM asks for 128 and 100 BPM for 213.33, while 20 and 10 BPM (ratios 6 and 12) both
    // stop at 64 and 1000 BPM (0.12) stops at 1024.
    for (const auto [bpm, inputs] : { Case { 60, block / 2.0 }, Case { 20, block / 4.0 }, Case { 10, block / 4.0 },
                                      Case { 150, block / 0.8 }, Case { 100, block / 1.2 }, Case { 1000, block * 4.0 } }) {
        Clip<MonoClip> c;
        double t = 0;
        c.play(t, bpm, 40);
        const auto& calls = c.node.stretchEngine().calls;
        // One priming seek and one Process for each of the 40 blocks. A second seek at a steady
        // tempo would show up here.
        ASSERT_EQ(calls.size(), 41u) << bpm;
        // First the engine is primed with the lead that its latency needs at the ratio.
        const double ratio = std::clamp(120 / bpm, 0.25, 4.0);
        EXPECT_EQ(calls[0].kind, Call::SeekOutput);
        // The lead is counted in clip samples, so the output latency, counted in output samples,
        // is divided by the ratio: at 60 BPM half of it is added, at 1000 BPM four times as much.
        EXPECT_EQ(calls[0].input, std::lround(ScriptedStretchEngine::declaredInputLatency + ScriptedStretchEngine::declaredOutputLatency / ratio)) << bpm;
        long total = 0;
        for (const auto& call : std::vector<Call>(calls.begin() + 1, calls.end())) {
            EXPECT_EQ(call.kind, Call::Process);
            EXPECT_EQ(call.output, block);
            EXPECT_NEAR(call.input, inputs, 1.0) << bpm;
            total += call.input;
        }
        // At 100 BPM the 40 blocks must take 8533.33 samples in all. A node that rounded each
        // block to 213 on its own would pass the check for each block, yet end at 8520 and drift
        // away from the beat.
        EXPECT_NEAR(double(total), 40 * inputs, 1.0) << bpm << ": the rounding is carried";
    }
}

// Plays blocks at a tempo that changes from block to block, answering channel 0 and, per output sample,
// the clip sample that the host's position puts there: beats since the event at 0, at "originalBpm" 120.
template <typename Node>
std::vector<float> playTempos(Clip<Node>& c, double& t, const std::vector<double>& bpms, std::vector<double>& onBeat) {
    std::vector<float> out;
    for (const double bpm : bpms) {
        const auto& o = c.h.run(c.node, { t, bpm, 1 });
        out.insert(out.end(), o[0].begin(), o[0].end());
        // Beats since the event become seconds at the clip's 120 BPM and then clip samples. At a
        // host tempo of 60, output sample 1000 is at beat 1000 / 48000, which is clip sample 500.
        // The positions are appended, so a caller that plays twice clears onBeat in between to
        // keep its indices in step with the answer.
        for (int j = 0; j < block; ++j)
            onBeat.push_back((t + beatsOf(std::size_t(j), bpm, rate)) / 120 * 60 * rate);
        t += beatsOf(block, bpm, rate);
    }
    return out;
}

// Output is compared with the host's own position, with no allowance for the engine's latency, so
// the priming seek has to make up for all of it. A lead that is wrong shows as a constant offset.
TEST(AudioClip, StretchedTheClipComesOutOnTheHostsBeatFromItsFirstSampleAtEveryTempo) {
    for (const double bpm : { 60.0, 100.0, 150.0, 240.0 }) {
        Clip<MonoClip> c;
        double t = 0;
        std::vector<double> onBeat;
        const auto out = playTempos(c, t, std::vector<double>(60, bpm), onBeat);
        // Past the 50-sample fade-in (at most 200 output samples at a ratio of 4), each output sample is the
        // clip where the host's beat is, give or take the samples that the engine's nearest-sample reading
        // and the input counts' rounding allow.
        for (std::size_t j = 200; j < out.size(); ++j)
            ASSERT_NEAR(out[j], clipSample(0, std::size_t(std::llround(onBeat[j]))), 3.5e-5) << bpm << " BPM, sample " << j;
    }
}

TEST(AudioClip, ThroughSwitchesBetweenTheDirectAndTheStretchedPathTheClipStaysOnTheBeat) {
    // Direct at 120, stretched at 100, direct again, then stretched at 90: no gap, no jump, nothing stale.
    std::vector<double> bpms;
    // The clip positions at the switches are 5120 after the first 20 blocks, 11520 after 30 blocks
    // at 100 BPM (7680 / 1.2 = 6400 more) and 16640 after the next 20. Each path has to take over
    // exactly there, wherever the other one had read to.
    for (const auto [bpm, blocks] : { std::pair { 120.0, 20 }, std::pair { 100.0, 30 }, std::pair { 120.0, 20 }, std::pair { 90.0, 30 } })
        bpms.insert(bpms.end(), std::size_t(blocks), bpm);
    for (const bool multichannel : { false, true }) {
        std::vector<float> out;
        std::vector<double> onBeat;
        double t = 0;
        if (multichannel) {
            Clip<StereoClip> c(2, 2);
            out = playTempos(c, t, bpms, onBeat);
        } else {
            Clip<MonoClip> c;
            out = playTempos(c, t, bpms, onBeat);
        }
        for (std::size_t j = 200; j < out.size(); ++j)
            ASSERT_NEAR(out[j], clipSample(0, std::size_t(std::llround(onBeat[j]))), 3.5e-5) << multichannel << ", sample " << j;
    }
}

TEST(AudioClip, AForwardMoveOf16SamplesOrMoreWhilePlayingReSeeksOnBothPaths) {
    struct Case { double bpm, samples; bool seeks; };
    for (const auto& k : { Case { 120, 15, false }, Case { 120, 16, true }, Case { 120, 96000, true }, Case { 100, 15, false }, Case { 100, 96000, true } }) {
        Clip<MonoClip> c(1, 1, 400000);
        double t = 0;
        std::vector<double> onBeat;
        playTempos(c, t, std::vector<double>(20, k.bpm), onBeat);
        const double before = t;
        // The move is counted in host samples at the current tempo, not in clip samples: 15 of
        // them at 100 BPM are 12.5 samples of the clip.
        t += beatsOf(1, k.bpm, rate) * k.samples;   // a locate forward while rolling
        onBeat.clear();
        const auto out = playTempos(c, t, std::vector<double>(10, k.bpm), onBeat);
        // Where reading would have gone on to without the move.
        const auto continued = std::size_t(std::llround((before + beatsOf(2000, k.bpm, rate)) / 120 * 60 * rate));
        // Sample 2000 lies well past any cross-fade, so it shows one place only. For the move by
        // 16 at 120 BPM that is clip sample 7136 if the node followed and 7120 if it read on.
        const float followed = clipSample(0, std::size_t(std::llround(onBeat[2000])));
        if (k.seeks)
            EXPECT_NEAR(out[2000], followed, 3.5e-5) << k.bpm << " BPM, " << k.samples << " samples";
        else
            EXPECT_NEAR(out[2000], clipSample(0, continued), 3.5e-5) << k.bpm << " BPM, " << k.samples << " samples";
    }
}

TEST(AudioClip, AZeroNegativeOrMissingTempoPlaysUnstretched) {
    for (const double bpm : { 0.0, -30.0, std::nan("") }) {
        Clip<MonoClip> c;
        double t = 0;
        std::vector<float> out;
        // The blocks are run by hand because play would advance t by the tempo under test: a tempo
        // of 0 would leave it standing and NaN would spoil it. Here the time moves at 120 BPM
        // while the node is told otherwise.
        for (int b = 0; b < 3; ++b) {
            const auto& o = c.h.run(c.node, { t, bpm, 1 });
            out.insert(out.end(), o[0].begin(), o[0].end());
            t += beatsOf(block, 120, rate);
        }
        EXPECT_TRUE(c.node.stretchEngine().calls.empty()) << bpm;
        EXPECT_NEAR(out[300], clipSample(0, 300), 1e-6) << bpm;
    }
}

TEST(AudioClip, AStopEventFadesOutOver50SamplesFromTheFirstBlockThatReachesIt) {
    Clip<MonoClip> c(1, 1, 400000, R"([{"time": 0, "value": 1}, {"time": 8, "value": 0}])");
    double t = 0;
    // Beat 8 is clip sample 192000, which is 750 blocks of 256. The fade begins with the first
    // sample of that block, still at full level, and falls by 0.02 a sample.
    const int blocksBeforeStop = int(std::ceil(8.0 / beatsOf(block, 120, rate)));   // the first block at or after beat 8
    const auto out = c.play(t, 120, blocksBeforeStop + 2);
    const std::size_t stop = std::size_t(blocksBeforeStop) * block;
    EXPECT_NEAR(out[stop - 1], clipSample(0, stop - 1), 1e-6);
    for (std::size_t j = 0; j < 50; ++j)
        ASSERT_NEAR(out[stop + j], clipSample(0, stop + j) * (1.0f - 0.02f * float(j)), 1e-5) << j;
    EXPECT_NEAR(out[stop + 50], 0.0f, 1e-6);   // what single-precision steps leave over, clamped at the next
    for (std::size_t j = 51; j < 2 * block; ++j)
        ASSERT_EQ(out[stop + j], 0.0f) << j;
}

TEST(AudioClip, StartingInsideAnEventReadsFromTheElapsedBeatsAndTheSourceOffset) {
    struct Case {
        double startBeat, sourceStartMs, startBeatOffset;
        std::size_t expected;
    };
    // The expected sample is (startBeat + startBeatOffset) * 24000 plus 48 for each millisecond of
    // sourceStartMs: 2.5 beats and 100 ms give 60000 + 4800. The last case comes to -0.75 beats,
    // before the clip's start, and reads from sample 0.
    for (const auto& k : { Case { 2.5, 0, 0, 60000 }, Case { 2.5, 100, 0, 64800 }, Case { 1, 0, 0.5, 36000 }, Case { 0.25, 0, -1, 0 } }) {
        Clip<MonoClip> c(1, 1, 400000);
        c.h.set(c.node, "sourceStartMs", elem::js::Value(k.sourceStartMs));
        c.h.set(c.node, "startBeatOffset", elem::js::Value(k.startBeatOffset));
        double t = k.startBeat;
        const auto out = c.play(t, 120, 2);
        EXPECT_NEAR(out[100], clipSample(0, k.expected + 100), 1e-6) << k.startBeat << " " << k.sourceStartMs;
    }
}

TEST(AudioClip, APositionBeyondTheClipsEndPlaysNothing) {
    // Beat 4 is sample 96000, far past these 1000 samples, so the output has to be exactly zero,
    // not merely quiet.
    Clip<MonoClip> c(1, 1, 1000);
    double t = 4;
    for (float v : c.play(t, 120, 3))
        ASSERT_EQ(v, 0.0f);
}

TEST(AudioClip, AFallingRunGateFadesOutAndARisingOneResumesWhereTheTimeStandsFadedIn) {
    // The event at beat 4 is sample 96000 and the test ends at 2048, so no new event can be what
    // starts the clip again: the rising gate alone has to do it.
    Clip<MonoClip> c(1, 1, 400000, R"([{"time": 0, "value": 1}, {"time": 4, "value": 1}])");
    double t = 0;
    c.play(t, 120, 4);
    const auto stopped = c.play(t, 120, 2, 0);
    EXPECT_NEAR(stopped[0], clipSample(0, 4 * block), 1e-6);
    EXPECT_EQ(stopped[60], 0.0f);
    // Running again in the middle of the event plays from where the time stands, over a 50-sample fade.
    const auto resumed = c.play(t, 120, 2, 1);
    const std::size_t at = 6 * block;   // the clip sample for the time the blocks reached
    for (std::size_t j = 0; j < 2 * block; ++j)
        ASSERT_NEAR(resumed[j], clipSample(0, at + j) * std::min(1.0f, 0.02f * float(j)), 1e-5) << j;
}

TEST(AudioClip, ABackwardJumpSeeksOnlyBeyondAHundredthOfABeat) {
    for (const auto& [back, seeks] : { std::pair{ 0.005, false }, std::pair{ 0.02, true } }) {
        Clip<MonoClip> c(1, 1, 400000, R"([{"time": 0, "value": 1}])");
        double t = 1;
        c.play(t, 120, 2);
        // The node has just run a block at beat 1 + 256 / 24000, and the jump is measured from
        // there. Going back 0.005 beats (120 samples) lets it read on at sample 24512; going back
        // 0.02 (480 samples) has to send it to 23776.
        t -= beatsOf(block, 120, rate) + back;   // back from the previous block's time
        const auto out = c.play(t, 120, 1);
        const std::size_t continued = 24000 + 2 * block;   // where reading had got to
        if (seeks)
            EXPECT_GT(std::abs(out[100] - clipSample(0, continued + 100)), 1e-4) << back;   // a cross-fade to the new place
        else
            EXPECT_NEAR(out[100], clipSample(0, continued + 100), 1e-6) << back;
    }
}

TEST(AudioClip, PropertiesAreCheckedForKindThenRange) {
    struct Case {
        const char* key;
        const char* value;
        int mono, stereo;
    };
    // A value of the wrong kind answers 5 and one of the right kind that is not acceptable answers
    // 6, so "originalBpm" gives 5 for a string and 6 for 0. An unknown key is accepted and stored,
    // and an empty "seq" is refused by the multichannel node alone.
    const Case cases[] = {
        { "originalBpm", "0", 6, 6 }, { "originalBpm", "-1", 6, 6 }, { "originalBpm", "\"x\"", 5, 5 }, { "originalBpm", "90", 0, 0 },
        { "sourceStartMs", "-1", 6, 6 }, { "sourceStartMs", "0", 0, 0 }, { "sourceStartMs", "true", 5, 5 },
        { "shift", "\"up\"", 5, 5 }, { "shift", "-24", 0, 0 }, { "startBeatOffset", "-3", 0, 0 }, { "startBeatOffset", "[]", 5, 5 },
        { "loopLengthInBeats", "4", 0, 0 }, { "loopLengthInBeats", "{}", 5, 5 },
        { "path", "\"never-added\"", 6, 6 }, { "path", "3", 5, 5 }, { "seq", "{}", 5, 5 }, { "seq", "[]", 0, 6 }, { "foo", "1", 0, 0 },
    };
    for (const auto& k : cases) {
        Clip<MonoClip> mono;
        Clip<StereoClip> stereo(2, 2);
        EXPECT_EQ(mono.h.set(mono.node, k.key, json(k.value)), k.mono) << k.key << " " << k.value;
        EXPECT_EQ(stereo.h.set(stereo.node, k.key, json(k.value)), k.stereo) << k.key << " " << k.value;
        if (std::string(k.key) != "path" && std::string(k.key) != "seq")   // the fixture has set those
            EXPECT_EQ(mono.node.getProperties().count(k.key) == 1, k.mono == 0) << k.key << " is stored only when accepted";
    }
}

TEST(AudioClip, TheMultichannelNodeLeavesChannelsTheClipDoesNotHaveSilentOnBothPaths) {
    for (const double bpm : { 120.0, 90.0 }) {
        Clip<StereoClip> c(2, 1);
        double t = 0;
        for (int b = 0; b < 6; ++b) {
            const auto& o = c.h.run(c.node, { t, bpm, 1 });
            t += beatsOf(block, bpm, rate);
            for (float v : o[1])
                ASSERT_EQ(v, 0.0f) << bpm;
            // By the sixth block channel 0 must sound; otherwise the silence of channel 1 would
            // prove nothing.
            if (b == 5)
                EXPECT_NE(o[0][100], 0.0f) << bpm;
        }
    }
}

TEST(AudioClip, TheMultichannelNodeGivesBothChannelsOneFadeTheGainAfterEachStep) {
    Clip<StereoClip> c(3, 2);
    const auto& o = c.h.run(c.node, { 0.0, 120, 1 });
    for (std::size_t j = 0; j < 60; ++j) {
        // Sample 0 already has a gain of 0.02 and sample 49 is the first at full level, one sample
        // earlier than in the mono node. A maintainer who unifies the two fades changes one of
        // these tests.
        const float gain = std::min(1.0f, 0.02f * float(j + 1));
        ASSERT_NEAR(o[0][j], clipSample(0, j) * gain, 1e-6) << j;
        ASSERT_NEAR(o[1][j], clipSample(1, j) * gain, 1e-6) << j;
        ASSERT_EQ(o[2][j], 0.0f);
    }
}

TEST(AudioClip, ANewClipSilencesAtOnceAndWaitsForTheNextSeek) {
    Clip<MonoClip> c(1, 1, 400000, R"([{"time": 0, "value": 1}, {"time": 2, "value": 1}])");
    c.h.addClip("other", 1, 400000, [](int, std::size_t i) { return 0.9f - float(i) * 1e-6f; });
    double t = 0;
    c.play(t, 120, 4);
    EXPECT_EQ(c.h.set(c.node, "path", elem::js::Value("other")), 0);
    for (float v : c.play(t, 120, 2))
        ASSERT_EQ(v, 0.0f);
    // Jumping to beat 2 reaches the second event, which starts the new clip at its first sample.
    // The clip falls by 1e-6 a sample from 0.9, so the value at 100 also shows the place that was
    // read.
    t = 2;
    const auto out = c.play(t, 120, 1);
    EXPECT_NEAR(out[100], 0.9f - 100e-6f, 1e-6);
}

TEST(AudioClip, WithoutChildrenClipOrSequenceItIsSilent) {
    NodeHarness h(2, block);
    brisel::MCAudioClipNode<float> node(1, rate, block);
    for (float v : h.run(node, { 0, 120, 1 })[1])
        ASSERT_EQ(v, 0.0f);
    h.addClip("clip", 2, 1000, clipSample);
    h.set(node, "path", elem::js::Value("clip"));
    h.set(node, "seq", json(R"([{"time": 0, "value": 1}])"));
    // Clip and sequence are set now, but the run input is left out, and that alone must keep the
    // node silent.
    for (float v : h.run(node, { 0, 120 })[0])
        ASSERT_EQ(v, 0.0f);
}

TEST(AudioClip, ShiftingTwelveSemitonesOnTheRealEngineDoublesTheFrequencyOfAStretchedClip) {
    NodeHarness h(1, 512);
    brisel::AudioClipNode<float> node(1, rate, 512);
    h.addClip("sine", 1, 480000, [](int, std::size_t i) { return 0.5f * float(std::sin(2 * M_PI * 441 * double(i) / rate)); });
    h.set(node, "path", elem::js::Value("sine"));
    h.set(node, "seq", json(R"([{"time": 0, "value": 1}])"));
    h.set(node, "shift", elem::js::Value(12));
    // An original tempo other than the host's 120 is needed to get onto the stretched path,
    // because the direct one ignores the shift.
    h.set(node, "originalBpm", elem::js::Value(100));
    std::vector<float> out;
    double t = 0;
    for (int b = 0; b < 200; ++b) {
        const auto& o = h.run(node, { t, 120, 1 });
        out.insert(out.end(), o[0].begin(), o[0].end());
        t += beatsOf(512, 120, rate);
    }
    int crossings = 0;
    // A sine crosses zero twice a cycle, so 882 Hz gives about 1837 crossings in these 50000
    // samples. The first 40000 are left out to let the fade and the engine settle.
    for (std::size_t i = 40001; i < 90000; ++i)
        crossings += (out[i - 1] < 0) != (out[i] < 0);
    EXPECT_NEAR(crossings / 2.0 / (50000 / rate), 882, 18);
}

} // namespace
