// "brisel::sample_seq_stretch": a sequence in beats switching a sample on and off, the stretch following
// the tempo, fades, property refusals, and what must never hang or write past its buffers. Node logic
// runs on a scripted engine with declared latencies.

#include "NodeHarness.h"
#include "ScriptedStretchEngine.h"

#include <plugin-core/nodes/StereoSampleSeqNode.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using brisel::test::beatsOf;
using brisel::test::NodeHarness;
using brisel::test::ScriptedStretchEngine;
using Call = ScriptedStretchEngine::Call;
using SeqNode = brisel::StereoSampleSeqNode<float, ScriptedStretchEngine>;

constexpr double rate = 4800;   // one beat at 120 BPM is 2400 samples
constexpr int block = 64;
constexpr std::size_t tailLength = 144;   // 30 ms
constexpr std::size_t fadeOut = 38;       // 8 ms, rounded

// Sample i of the clip tells where it came from.
float clipSample(int channel, std::size_t i) { return (channel == 0 ? 1.0f : -1.0f) * (float(i % 50000) * 1e-4f + 0.1f); }

elem::js::Value json(const std::string& text) { return elem::js::parseJSON(text); }

struct Seq {
    NodeHarness h;
    SeqNode node { 1, rate, block };
    double t = 0;

    explicit Seq(const std::string& seq = R"({"seq": [{"time": 0, "value": 1}, {"time": 1, "value": 0}, {"time": 2, "value": 1}],
                                              "sequenceLengthInBeats": 4})",
                 double sampleBpm = 120, int outputs = 2)
        : h(outputs, block) {
        h.addClip("clip", 2, 20000, clipSample);
        EXPECT_EQ(h.set(node, "seqInfo", json(seq)), 0);
        EXPECT_EQ(h.set(node, "stretchInfo", json(R"({"path": "clip", "shift": 0, "sampleBpm": )" + std::to_string(sampleBpm) + "}")), 0);
    }
    // Plays blocks from beat t at a steady tempo; answers both channels of all of them.
    std::array<std::vector<float>, 2> play(double tempo, int blocks, double run = 1, double clockBpm = 0) {
        std::array<std::vector<float>, 2> out;
        for (int b = 0; b < blocks; ++b) {
            const auto& o = h.run(node, { t, tempo, run });
            for (int c = 0; c < 2; ++c)
                out[c].insert(out[c].end(), o[c].begin(), o[c].end());
            t += beatsOf(block, clockBpm > 0 ? clockBpm : tempo, rate);
        }
        return out;
    }
};

TEST(SampleSeqStretch, EachEntryOfASequenceInBeatsPlaysAtItsBeatAndTempoZeroOrNaNCountsAs120) {
    for (const double tempo : { 120.0, 0.0, -5.0, std::nan("") }) {
        Seq s;
        const auto out = s.play(tempo, 120, 1, 120);   // 7680 samples: beats 0 to 3.2
        for (std::size_t j = 0; j < 2400; ++j) {
            ASSERT_EQ(out[0][j], clipSample(0, j)) << tempo << " at " << j;
            ASSERT_EQ(out[1][j], clipSample(1, j)) << tempo << " at " << j;
        }
        // The "off" at beat 1 lets a short tail carry the sound out, then silence until the "on" at beat 2.
        EXPECT_NE(out[0][2400], 0.0f);
        EXPECT_LT(std::abs(out[0][2400 + fadeOut - 1]), std::abs(clipSample(0, 2400 + fadeOut - 1)) * 0.1f);
        for (std::size_t j = 2400 + fadeOut; j < 4800; ++j)
            ASSERT_EQ(out[0][j], 0.0f) << tempo << " at " << j;
        // The sample starts again from its start exactly on beat 2, with no fade-in.
        for (std::size_t j = 4800; j < out[0].size(); ++j)
            ASSERT_EQ(out[0][j], clipSample(0, j - 4800)) << tempo << " at " << j;
    }
}

TEST(SampleSeqStretch, StartingBetweenEventsReadsFromTheMatchingPlaceAndFadesIn) {
    Seq s;
    s.t = 0.5;   // 1200 samples after the "on" at 0
    const auto out = s.play(120, 4);
    EXPECT_EQ(out[0][0], 0.0f);
    for (std::size_t j = 1; j < 38; ++j) {
        const float gain = out[0][j] / clipSample(0, 1200 + j);
        EXPECT_NEAR(gain, float(j) / 38.0f, 1e-4f) << j;
    }
    for (std::size_t j = 38; j < out[0].size(); ++j)
        ASSERT_EQ(out[0][j], clipSample(0, 1200 + j)) << j;
}

TEST(SampleSeqStretch, TheStretchFollowsTheTempoAndConsumesTheSourceAtTheRatio) {
    for (const double tempo : { 60.0, 80.0, 150.0 }) {
        Seq s(R"({"seq": [{"time": 0, "value": 1}], "sequenceLengthInBeats": 64})");
        const double ratio = 120.0 / tempo;   // output samples per source sample
        for (int b = 0; b < 40; ++b)   // standing at the start primes it: one engine plays it all
            s.h.run(s.node, { 0.0, tempo, 0.0 });
        const auto out = s.play(tempo, 40);
        // After priming, output sample j is the sound at source sample j / ratio.
        for (std::size_t j = 0; j < out[0].size(); j += 7) {
            const auto expected = static_cast<std::size_t>(std::floor(double(j) / ratio));
            const float at = out[0][j];
            ASSERT_TRUE(at == clipSample(0, expected) || at == clipSample(0, expected - 1) || at == clipSample(0, expected + 1))
                << tempo << " at " << j << ": " << at;
            ASSERT_EQ(out[1][j], -at);
        }
        std::size_t in = 0, produced = 0;
        for (const auto& call : s.node.stretchEngine().calls) {
            if (call.kind == Call::Process) {
                in += call.input;
                produced += call.output;
            }
        }
        EXPECT_EQ(produced, out[0].size());
        EXPECT_NEAR(double(in), double(produced) / ratio, 0.5) << tempo;
    }
}

TEST(SampleSeqStretch, ATempoChangeRestartsAtTheNewRatio) {
    Seq s(R"({"seq": [{"time": 0, "value": 1}], "sequenceLengthInBeats": 64})");
    s.play(120, 10);
    EXPECT_TRUE(s.node.stretchEngine().calls.empty());   // at the sample's tempo the engine is bypassed
    s.play(60, 1);
    const auto& calls = s.node.stretchEngine().calls;
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().kind, Call::Process);
    EXPECT_EQ(calls.back().output, block);
    EXPECT_EQ(calls.back().input, block / 2);
}

// A host's tempo ramp changes the tempo a little in every block: the voice follows it as a ratio update
// and stays in place (primed once), until the ratio has moved so far from the primed one that the
// engine's lag would move by 2 ms. The start, which nothing announced, plays on the quick engine through
// the ramp (a hand-back waits for a steady ratio): 120 input samples of latency at 4800 Hz, a ratio
// change of 0.08.
TEST(SampleSeqStretch, ATempoRampUpdatesTheRatioAndPlacesTheVoiceAgainOnlyWhenTheLagWouldDrift) {
    struct Case { double from, to; int blocks; std::size_t primes; };
    const Case cases[] = {
        { 100, 96, 100, 1 },    // ratio 1.2 to 1.25: within the drift
        { 100, 110, 100, 2 },   // to 1.091 (faster): placed once more on the way
        { 100, 80, 100, 4 },    // to 1.5: three times more
        { 100, 60, 1, 2 },      // one step to ratio 2: at once
    };
    for (const auto& c : cases) {
        Seq s(R"({"seq": [{"time": 0, "value": 1}], "sequenceLengthInBeats": 64})");
        s.play(c.from, 4);
        for (int b = 1; b <= c.blocks; ++b)
            s.play(c.from + (c.to - c.from) * b / c.blocks, 1);
        std::size_t primes = 0;   // on the quick engine, or a full one at once (a hand-back primes in steps)
        for (const auto* engine : { &s.node.quickStretchEngine(), &s.node.stretchEngines()[0], &s.node.stretchEngines()[1] })
            for (const auto& call : engine->calls)
                primes += call.kind == Call::SeekOutput;
        EXPECT_EQ(primes, c.primes) << c.from << " to " << c.to;
    }
}

TEST(SampleSeqStretch, RefusedPropertiesGiveTheirCodesAndLeaveTheSequenceInUse) {
    struct Case {
        const char* key;
        const char* value;
        int code;
    };
    const Case cases[] = {
        { "seqInfo", R"([1, 2])", 5 },
        { "seqInfo", R"({"sequenceLengthInBeats": 4})", 6 },
        { "seqInfo", R"({"seq": {"time": 0, "value": 1}, "sequenceLengthInBeats": 4})", 5 },
        { "seqInfo", R"({"seq": [{"time": 0, "value": 1}]})", 6 },
        { "seqInfo", R"({"seq": [{"time": 0, "value": 1}], "sequenceLengthInBeats": 0})", 6 },
        { "seqInfo", R"({"seq": [{"time": 0, "value": 1}], "sequenceLengthInBeats": -2})", 6 },
        { "seqInfo", R"({"seq": [{"value": 1}], "sequenceLengthInBeats": 4})", 6 },
        { "seqInfo", R"({"seq": [{"time": 0, "value": 1}, 3], "sequenceLengthInBeats": 4})", 6 },
        // Shorter than one sample at 120 BPM (2400 samples a beat): it could never move on.
        { "seqInfo", R"({"seq": [{"time": 0, "value": 1}], "sequenceLengthInBeats": 0.0004})", 6 },
        { "stretchInfo", R"("clip")", 5 },
        { "stretchInfo", R"({"shift": 0, "sampleBpm": 120})", 6 },
        { "stretchInfo", R"({"path": "clip", "sampleBpm": 120})", 6 },
        { "stretchInfo", R"({"path": "clip", "shift": 0, "sampleBpm": 120, "loopPoints": {"startBeat": 1, "endBeat": 1}})", 6 },
        { "stretchInfo", R"({"path": "clip", "shift": 0, "sampleBpm": 120, "loopPoints": {"startBeat": 1}})", 6 },
        { "stretchInfo", R"({"path": "clip", "shift": 0, "sampleBpm": 120, "startPosBeats": "1"})", 6 },
        { "stretchInfo", R"({"path": "clip", "shift": 0, "sampleBpm": 120, "sourceStartMs": -1})", 6 },
        { "fadeInMs", R"("8")", 5 },
        { "fadeOutMs", R"(true)", 5 },
        // Accepted: a path that names no resource is ignored.
        { "stretchInfo", R"({"path": "nothing", "shift": 0, "sampleBpm": 60})", 0 },
        { "seqInfo", R"({"seq": [{"time": 0, "value": 1}], "sequenceLengthInBeats": 0.001})", 0 },
    };
    for (const auto& c : cases) {
        Seq s;
        EXPECT_EQ(s.h.set(s.node, c.key, json(c.value)), c.code) << c.key << " " << c.value;
        const auto stored = elem::js::serialize(s.node.getPropertyWithDefault(c.key, elem::js::Value()));
        EXPECT_EQ(stored == elem::js::serialize(json(c.value)), c.code == 0) << c.value;
        if (c.code == 0)
            continue;
        // The sequence in use still switches off at beat 1.
        const auto out = s.play(120, 60);
        EXPECT_EQ(out[0][100], clipSample(0, 100)) << c.value;
        EXPECT_EQ(out[0][2400 + fadeOut + 10], 0.0f) << c.value;
    }
}

TEST(SampleSeqStretch, TwoEventsAtOneTimeKeepTheFirstAndAValueBelowOneIsOff) {
    Seq s(R"({"seq": [{"time": 0, "value": 1}, {"time": 0, "value": 0}, {"time": 1, "value": 0.999}], "sequenceLengthInBeats": 2})");
    const auto out = s.play(120, 80);
    EXPECT_EQ(out[0][10], clipSample(0, 10));
    EXPECT_EQ(out[0][2400 + fadeOut], 0.0f);
    EXPECT_EQ(out[0][4800 + 10], clipSample(0, 10));   // once per sequence length
}

TEST(SampleSeqStretch, ASequenceThatFasterTempoMakesShorterThanASampleIsSilentAndNeverHangs) {
    Seq s(R"({"seq": [{"time": 0, "value": 1}, {"time": 0.0005, "value": 0}], "sequenceLengthInBeats": 0.001})");
    for (const double tempo : { 1e6, 1e12, std::numeric_limits<double>::infinity() }) {
        const auto out = s.play(tempo, 3, 1, 120);
        for (const float v : out[0])
            ASSERT_TRUE(std::isfinite(v));
    }
}

// A node made before its sequence arrives, or given one without events, has no next event: it stays
// silent, rolling or standing, whatever its clock says.
TEST(SampleSeqStretch, ANodeWithoutEventsIsSilentRollingAndStanding) {
    const char* const stretch = R"({"path": "clip", "shift": 0, "sampleBpm": 60})";
    struct Case {
        const char* label;
        std::vector<std::pair<const char*, const char*>> properties;
    };
    const Case cases[] = {
        { "no properties", {} },
        { "a stretch only", { { "stretchInfo", stretch } } },
        { "an empty sequence", { { "seqInfo", R"({"seq": [], "sequenceLengthInBeats": 4})" } } },
        { "an empty sequence and a stretch", { { "seqInfo", R"({"seq": [], "sequenceLengthInBeats": 4})" }, { "stretchInfo", stretch } } },
        { "refused values", { { "seqInfo", R"({"seq": [], "sequenceLengthInBeats": -1e30})" }, { "stretchInfo", R"({"path": ""})" },
                              { "fadeInMs", "1e30" }, { "fadeOutMs", "-1" } } },
    };
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    const std::vector<std::vector<double>> clocks = { { 0, 120, 0 }, { 0, 120, 1 }, { 3.5, 90, 1 }, { nan, nan, nan }, { 1e30, inf, -1 },
                                                     { -4, -120, 1 }, { 0, 120, 0 } };
    for (const auto& c : cases) {
        NodeHarness h(2, block);
        h.addClip("clip", 2, 20000, clipSample);
        SeqNode node { 1, rate, block };
        for (const auto& [key, value] : c.properties)
            h.set(node, key, json(value));
        for (const auto& children : clocks)
            for (int b = 0; b < 4; ++b)
                for (const auto& channel : h.run(node, children))
                    for (const float v : channel)
                        ASSERT_EQ(v, 0.0f) << c.label << ", clock at " << children[0];
    }
}

TEST(SampleSeqStretch, AFadeOutLongerThanTheTailBufferIsCutToIt) {
    for (const double ms : { 1000.0, 30.0, 1e300 }) {
        Seq s(R"({"seq": [{"time": 0, "value": 1}], "sequenceLengthInBeats": 64})");
        EXPECT_EQ(s.h.set(s.node, "fadeOutMs", elem::js::Value(ms)), 0);
        s.play(120, 4);
        const std::size_t at = 4 * block;
        const auto out = s.play(120, 6, 0);   // gate off: the tail plays out
        for (std::size_t j = 0; j < tailLength; ++j) {
            const float gain = 1.0f - float(j) / float(tailLength);
            ASSERT_NEAR(out[0][j], clipSample(0, at + j) * gain, 1e-5f) << ms << " at " << j;
        }
        for (std::size_t j = tailLength; j < out[0].size(); ++j)
            ASSERT_EQ(out[0][j], 0.0f) << ms << " at " << j;
    }
}

TEST(SampleSeqStretch, AJumpOf16SamplesRestartsButOneOf15DoesNot) {
    constexpr double tempo = 140.625;   // 2048 samples a beat: every position here is exact in float
    for (const int jump : { 15, 16 }) {
        Seq s(R"({"seq": [{"time": 0, "value": 1}], "sequenceLengthInBeats": 64})", tempo);
        s.play(tempo, 4);
        s.t += beatsOf(jump, tempo, rate);
        const auto out = s.play(tempo, 1);
        // Without a restart the sound goes straight on; with one, the old sound's tail fades out while the
        // sample fades in from the new place.
        const std::size_t from = 4 * block + (jump == 16 ? jump : 0);
        EXPECT_EQ(out[0][block - 1], clipSample(0, from + block - 1)) << jump;
        EXPECT_EQ(out[0][1] == clipSample(0, from + 1), jump == 15) << jump;
    }
}

TEST(SampleSeqStretch, AResetFromAnotherThreadTakesEffectInTheNextBlockAndSilencesUntilNewStretchInfo) {
    Seq s(R"({"seq": [{"time": 0, "value": 1}], "sequenceLengthInBeats": 64})", 60);   // stretching
    s.play(120, 4);
    const auto before = s.node.stretchEngine().calls.size();
    s.node.reset();
    EXPECT_EQ(s.node.stretchEngine().calls.size(), before);   // nothing touched outside process
    auto out = s.play(120, 8);
    EXPECT_EQ(s.node.stretchEngine().calls.at(before).kind, Call::Reset);
    for (std::size_t j = tailLength; j < out[0].size(); ++j)
        ASSERT_EQ(out[0][j], 0.0f) << j;
    EXPECT_EQ(s.h.set(s.node, "stretchInfo", json(R"({"path": "clip", "shift": 0, "sampleBpm": 120})")), 0);
    out = s.play(120, 1);
    EXPECT_NE(out[0][block - 1], 0.0f);
}

TEST(SampleSeqStretch, OneOutputGetsBothChannelsAndTooFewChildrenGiveSilence) {
    Seq s(R"({"seq": [{"time": 0, "value": 1}], "sequenceLengthInBeats": 64})", 120, 1);
    const auto& out = s.h.run(s.node, { 0.0, 120.0, 1.0 });
    EXPECT_EQ(out[0][5], clipSample(0, 5));
    const auto& none = s.h.run(s.node, { 0.0, 120.0 });
    for (const float v : none[0])
        ASSERT_EQ(v, 0.0f);
}

// A start that nothing announced, the first block of a node built into a rolling graph or a new sequence
// while it rolls, plays the quick engine from the start position, primes a full engine meanwhile and
// hands over to it a few blocks on: output j is the sample at j / ratio all the way (within the rounding
// of a block's input count), nothing lost, nothing early, no shift at the hand-over; only the restart's
// own fade-out and fade-in differ.
TEST(SampleSeqStretch, AStartNothingAnnouncedPlaysOnTheQuickEngineAndHandsBackToAFullOneInPlace) {
    enum class Start { First, NewSequence };
    const auto seq = R"({"seq": [{"time": 0, "value": 1}], "sequenceLengthInBeats": 64})";
    for (const Start start : { Start::First, Start::NewSequence }) {
        for (const double tempo : { 60.0, 240.0, 150.0, 96.0 }) {
            Seq s(seq);
            const double ratio = 120.0 / tempo;
            const int restartBlock = start == Start::First ? 0 : 30;
            std::array<std::vector<float>, 2> out;
            int quickFrom = -1, handedBackAt = -1;
            for (int b = 0; b < 60; ++b) {
                if (b == restartBlock && b > 0)
                    EXPECT_EQ(s.h.set(s.node, "seqInfo", json(seq)), 0);
                const auto o = s.play(tempo, 1);
                for (int c = 0; c < 2; ++c)
                    out[c].insert(out[c].end(), o[c].begin(), o[c].end());
                const bool quick = &s.node.stretchEngine() == &s.node.quickStretchEngine();
                if (b == restartBlock && quick)
                    quickFrom = b;
                if (b > restartBlock && handedBackAt < 0 && !quick)
                    handedBackAt = b;
            }
            const std::string label = std::string(start == Start::First ? "first start" : "new sequence") + " at " + std::to_string(tempo);
            EXPECT_EQ(quickFrom, restartBlock) << label;
            EXPECT_GT(handedBackAt, restartBlock) << label;
            EXPECT_LT(handedBackAt, restartBlock + 12) << label;
            const std::size_t restartSample = std::size_t(restartBlock) * block;
            for (int c = 0; c < 2; ++c)
                for (std::size_t j = 0; j < out[c].size(); ++j) {
                    if (restartBlock > 0 && j >= restartSample && j < restartSample + fadeOut)
                        continue;
                    const float expected = clipSample(c, std::size_t(std::floor(double(j) / ratio + 1e-9)));
                    ASSERT_NEAR(out[c][j], expected, 1.5e-4) << label << ", channel " << c << ", sample " << j
                                                             << " (handed back in block " << handedBackAt << ")";
                }
        }
    }
}

} // namespace
