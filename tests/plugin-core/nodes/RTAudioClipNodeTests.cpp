// The sample-accurate clip nodes "brisel::rt_audio_clip" and "brisel::rt_audio_clip:stretch": block
// cuts at events, seeks and drift, fades, the activity flag and reset, block by block as the runtime
// drives them. The stretching node's logic runs on a scripted engine with declared latencies; the real
// engine is tried in RTAudioClipStretchEngineTests.cpp.

#include "NodeHarness.h"
#include "ScriptedStretchEngine.h"

#include <plugin-core/nodes/RTAudioClipNode.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <iomanip>
#include <sstream>
#include <cmath>
#include <thread>

namespace {

using brisel::test::beatsOf;
using brisel::test::clipSample;
using brisel::test::NodeHarness;
using brisel::test::ScriptedStretchEngine;
using Call = ScriptedStretchEngine::Call;

constexpr double rate = 48000;
constexpr int block = 256;

using Plain = brisel::RTAudioClipNode<float, false>;
using Stretching = brisel::RTAudioClipNode<float, true, ScriptedStretchEngine>;
using RealStretching = brisel::RTAudioClipNode<float, true>;

elem::js::Value json(const char* text) { return elem::js::parseJSON(text); }

template <typename Node>
struct Clip {
    NodeHarness h;
    Node node;
    explicit Clip(int outputs = 1, int clipChannels = 1, const char* seq = R"([{"time": 0, "value": 1}])", std::size_t length = 400000)
        : h(outputs, block), node(1, rate, block) {
        h.addClip("clip", clipChannels, length, clipSample);
        EXPECT_EQ(h.set(node, "path", elem::js::Value("clip")), 0);
        EXPECT_EQ(h.set(node, "seq", json(seq)), 0);
    }
    // Plays blocks from beat t at a steady tempo, answering channel `channel` of all of them.
    std::vector<float> play(double& t, double bpm, int blocks, double run = 1, int channel = 0, bool active = true) {
        std::vector<float> out;
        for (int b = 0; b < blocks; ++b) {
            const auto& o = h.run(node, { t, bpm, run }, 0, active);
            out.insert(out.end(), o[channel].begin(), o[channel].end());
            t += beatsOf(block, bpm, rate);
        }
        return out;
    }
};

// How many times the stretching node started an engine afresh (a seek of either kind), on any engine.
std::size_t startsOf(const Stretching& node) {
    std::size_t starts = 0;
    auto count = [&](const ScriptedStretchEngine& engine) {
        starts += std::size_t(std::count_if(engine.calls.begin(), engine.calls.end(),
                                            [](const Call& call) { return call.kind == Call::Seek || call.kind == Call::SeekOutput; }));
    };
    for (const auto& engine : node.stretchEngines())
        count(engine);
    count(node.quickStretchEngine());
    return starts;
}

// The sample index where output first follows the clip from its start, or -1.
long onsetOf(const std::vector<float>& out) {
    for (std::size_t i = 0; i < out.size(); ++i)
        if (out[i] != 0.0f)
            return long(i);
    return -1;
}

TEST(RTAudioClip, AStartAtTheTransportsStartPlaysFromItsFirstSampleAtFullLevel) {
    Clip<Plain> c(2, 2);
    double t = 0;
    const auto& first = c.h.run(c.node, { t, 120, 1 });
    for (std::size_t j = 0; j < block; ++j) {
        ASSERT_EQ(first[0][j], clipSample(0, j)) << j;
        ASSERT_EQ(first[1][j], clipSample(1, j)) << j;
    }
    t += beatsOf(block, 120, rate);
    const auto out = c.play(t, 120, 40);
    for (std::size_t j = 0; j < out.size(); ++j)
        ASSERT_EQ(out[j], clipSample(0, block + j)) << j;
}

std::string eventAt(double beat, double value = 1) {
    std::ostringstream text;
    text << std::setprecision(17) << R"([{"time": )" << beat << R"(, "value": )" << value << "}]";
    return text.str();
}

TEST(RTAudioClip, AnEventInsideABlockCutsItAtTheEventsSample) {
    struct Case {
        double bpm, eventSample;   // where the event lies, in host samples from the transport's start
        long onset;                // the first sample at or after it
    };
    const Case cases[] = { { 120, 5120, 5120 }, { 120, 5120.4, 5121 }, { 90, 7777, 7777 }, { 100, 7 * block + 255, 7 * block + 255 },
                           { 120, 48000, 48000 }, { 120, 3 * block, 3 * block }, { 60, 0.3, 1 }, { 133, 12345.99, 12346 } };
    for (const auto& k : cases) {
        Clip<Plain> c(1, 1, eventAt(beatsOf(1, k.bpm, rate) * k.eventSample).c_str());
        double t = 0;
        const auto out = c.play(t, k.bpm, int(k.eventSample / block) + 3);
        EXPECT_EQ(onsetOf(out), k.onset) << k.bpm << " " << k.eventSample;
        ASSERT_GE(onsetOf(out), 0);
        for (std::size_t j = std::size_t(k.onset); j < out.size(); ++j)
            ASSERT_EQ(out[j], clipSample(0, j - std::size_t(k.onset))) << "the clip starts at full level, sample " << j;
    }
}

TEST(RTAudioClip, StartingInsideAnEventReadsFromTheElapsedTimeAndFadesIn) {
    struct Case {
        double bpm, startBeat, sourceStartMs, startBeatOffset, fadeTimeMs;
        std::size_t position, fadeSamples;
    };
    const Case cases[] = {
        { 90, 2, 0, 0, 8, 64000, 384 },   { 90, 2, 50, 0, 8, 66400, 384 }, { 120, 1.5, 0, 0.25, 20, 42000, 960 },
        { 120, 1, 0, 0, 0, 24000, 1 },
        { 120, 0.5, 0, -1, 8, 0, 0 },   // before the event: the clip starts at 0 and at once (no fade)
    };
    for (const auto& k : cases) {
        Clip<Plain> c;
        c.h.set(c.node, "sourceStartMs", elem::js::Value(k.sourceStartMs));
        c.h.set(c.node, "startBeatOffset", elem::js::Value(k.startBeatOffset));
        c.h.set(c.node, "fadeTimeMs", elem::js::Value(k.fadeTimeMs));
        double t = k.startBeat;
        const auto out = c.play(t, k.bpm, 8);
        for (std::size_t j = 0; j < out.size(); ++j) {
            const float gain = k.fadeSamples == 0 ? 1.0f : std::min(1.0f, float(j) / float(k.fadeSamples));
            ASSERT_NEAR(out[j], clipSample(0, k.position + j) * gain, 2e-4) << k.bpm << " " << k.startBeat << " sample " << j;
        }
    }
}

// A host jump of the given samples in the middle of steady playback, at a position in beats where a
// single-precision beat input is coarse or fine: answers whether playback re-sought.
template <typename Node>
bool seeksOnJump(double startBeat, double bpm, double jumpSamples) {
    Clip<Node> c(1, 1, eventAt(startBeat - 1).c_str(), 4000000);   // a beat before
    double t = startBeat;
    c.play(t, bpm, 30);
    std::size_t before = 0, startsBefore = 0;
    if constexpr (!std::is_same_v<Node, Plain>)
        before = c.node.stretchEngine().calls.size();
    std::vector<float> steady = c.play(t, bpm, 30);
    if constexpr (!std::is_same_v<Node, Plain>) {
        const auto& list = c.node.stretchEngine().calls;
        for (std::size_t i = before; i < before + 30 && i < list.size(); ++i)
            EXPECT_EQ(list[i].kind, Call::Process) << startBeat << ": steady playback must not re-seek";
        startsBefore = startsOf(c.node);
    }
    t += beatsOf(1, bpm, rate) * jumpSamples;
    const auto after = c.play(t, bpm, 4);
    if constexpr (std::is_same_v<Node, Plain>) {
        // Steady playback is the clip sample for sample.
        const auto first = std::size_t(std::llround(60 / bpm * rate)) + 30 * block;
        for (std::size_t j = 0; j < steady.size(); j += 97)
            EXPECT_EQ(steady[j], clipSample(0, (first + j) % 4000000)) << startBeat << ": steady playback must not re-seek, sample " << j;
        return std::abs(after[300] - clipSample(0, first + steady.size() + 300)) > 1e-6;
    } else {
        return startsOf(c.node) > startsBefore;
    }
}

TEST(RTAudioClip, AHostJumpOfSixteenSamplesOrMoreReSeeksAlsoWhereBeatInputsAreCoarse) {
    struct Case {
        double beat, bpm, jump;
        bool seeks;
    };
    // At beat 10,000 a float beat input moves in steps of 2^-10 beats: 47 samples at 60 BPM.
    const Case cases[] = { { 2, 120, 10, false }, { 2, 120, 20, true }, { 2, 120, 16, true }, { 2, 120, -15, false }, { 2, 120, -30, true },
                           { 10000, 60, 0, false }, { 10000, 60, 150, true }, { 10000, 60, -150, true }, { 10000, 120, 0, false } };
    for (const auto& k : cases) {
        EXPECT_EQ(seeksOnJump<Plain>(k.beat, k.bpm, k.jump), k.seeks) << "plain, beat " << k.beat << " jump " << k.jump;
        EXPECT_EQ(seeksOnJump<Stretching>(k.beat, k.bpm, k.jump), k.seeks) << "stretching, beat " << k.beat << " jump " << k.jump;
    }
}

TEST(RTAudioClip, TheActivityFlagAndTheRunGateFadeOutAndHoldSeeksBack) {
    for (const bool byGate : { false, true }) {
        Clip<Plain> c;
        double t = 0;
        c.play(t, 120, 4);
        const auto faded = c.play(t, 120, 3, byGate ? 0 : 1, 0, byGate);
        for (std::size_t j = 0; j < 384; j += 7)
            ASSERT_NEAR(faded[j], clipSample(0, 4 * block + j) * (1.0f - float(j) / 384), 1e-4) << byGate << " " << j;
        for (std::size_t j = 384; j < faded.size(); ++j)
            ASSERT_EQ(faded[j], 0.0f) << byGate << " " << j;
        // Running again: nothing plays, so the next decision seeks to the host's position.
        const std::size_t position = std::size_t(std::llround(t / 120 * 60 * rate));
        const auto resumed = c.play(t, 120, 3);
        EXPECT_EQ(resumed[0], 0.0f) << byGate;
        EXPECT_NEAR(resumed[600], clipSample(0, position + 600), 2e-5) << byGate;
    }
}

TEST(RTAudioClip, AStereoClipOnOneOutputPlaysChannelZeroAndExtraOutputsStaySilent) {
    Clip<Plain> one(1, 2);
    double t = 0;
    const auto out = one.play(t, 120, 2);
    EXPECT_EQ(out[300], clipSample(0, 300));
    Clip<Plain> three(3, 1);
    t = 0;
    const auto& o = three.h.run(three.node, { t, 120, 1 });
    EXPECT_EQ(o[0][5], clipSample(0, 5));
    for (std::size_t c = 1; c < 3; ++c)
        for (float v : o[c])
            ASSERT_EQ(v, 0.0f);
}

TEST(RTAudioClip, AHostTempoThatCannotDivideCountsAs120) {
    for (const double bpm : { 0.0, -40.0, std::nan(""), HUGE_VAL }) {
        Clip<Plain> c;
        Clip<Stretching> s;
        double t = 0, u = 0;
        std::vector<float> out, stretched;
        for (int b = 0; b < 8; ++b) {
            const auto& o = c.h.run(c.node, { t, bpm, 1 });
            out.insert(out.end(), o[0].begin(), o[0].end());
            const auto& so = s.h.run(s.node, { u, bpm, 1 });
            stretched.insert(stretched.end(), so[0].begin(), so[0].end());
            t += beatsOf(block, 120, rate);
            u += beatsOf(block, 120, rate);
        }
        for (std::size_t j = 0; j < out.size(); ++j) {
            ASSERT_EQ(out[j], clipSample(0, j)) << bpm << " " << j;
            ASSERT_EQ(stretched[j], clipSample(0, j)) << bpm << " " << j;
        }
    }
}

TEST(RTAudioClip, ResetTakesEffectInTheNextBlockAndLeavesSilenceUntilANewSequence) {
    Clip<Stretching> c(2, 2);
    double t = 0;
    c.play(t, 120, 4);
    const std::size_t calls = c.node.stretchEngine().calls.size();
    c.node.reset();
    EXPECT_EQ(c.node.stretchEngine().calls.size(), calls) << "reset() only asks; the audio thread carries it out";
    const auto silent = c.play(t, 120, 6);
    EXPECT_EQ(c.node.stretchEngine().calls[calls].kind, Call::Reset);
    for (std::size_t j = 0; j < silent.size(); ++j)
        ASSERT_EQ(silent[j], 0.0f) << j;
    EXPECT_EQ(c.h.set(c.node, "seq", json(R"([{"time": 0, "value": 1}])")), 0);
    const auto again = c.play(t, 120, 4);
    EXPECT_NE(again.back(), 0.0f);

    Clip<Plain> p;
    p.play(t = 0, 120, 2);
    p.node.reset();
    const auto out = p.play(t, 120, 4);
    EXPECT_EQ(out.back(), 0.0f);
}

TEST(RTAudioClip, ResetFromAnotherThreadWhileBlocksRunNeverBreaksPlayback) {
    Clip<RealStretching> c(2, 2);
    std::atomic<bool> done { false };
    std::thread resetter([&] {
        while (!done.load())
            c.node.reset();
    });
    double t = 0;
    bool finite = true;
    for (int b = 0; b < 200; ++b) {
        if (b % 10 == 0)
            c.h.set(c.node, "seq", json(R"([{"time": 0, "value": 1}])"));
        const auto& o = c.h.run(c.node, { t, 100, 1 });
        for (float v : o[0])
            finite = finite && std::isfinite(v) && std::abs(v) < 4;
        t += beatsOf(block, 100, rate);
    }
    done = true;
    resetter.join();
    EXPECT_TRUE(finite);
}

TEST(RTAudioClip, PropertiesAreCheckedForKindThenRange) {
    struct Case {
        const char* key;
        const char* value;
        int code;
        bool stretchOnly;   // in the plain node the key is only stored
    };
    const Case cases[] = {
        { "sourceStartMs", "-1", 6, false }, { "sourceStartMs", "0", 0, false }, { "sourceStartMs", "\"x\"", 5, false },
        { "startBeatOffset", "-3", 0, false }, { "startBeatOffset", "[]", 5, false }, { "fadeTimeMs", "-5", 0, false },
        { "fadeTimeMs", "true", 5, false }, { "loopLengthInBeats", "4", 0, false }, { "loopLengthInBeats", "{}", 5, false },
        { "path", "\"never-added\"", 6, false }, { "path", "3", 5, false }, { "seq", "{}", 5, false }, { "seq", "[]", 0, false },
        { "shift", "\"up\"", 5, true }, { "shift", "-24", 0, true }, { "originalBpm", "0", 0, true }, { "originalBpm", "-1", 0, true },
        { "originalBpm", "\"x\"", 5, true }, { "foo", "1", 0, false },
    };
    for (const auto& k : cases) {
        Clip<Plain> plain;
        Clip<Stretching> stretching;
        EXPECT_EQ(plain.h.set(plain.node, k.key, json(k.value)), k.stretchOnly ? 0 : k.code) << k.key << " " << k.value;
        EXPECT_EQ(stretching.h.set(stretching.node, k.key, json(k.value)), k.code) << k.key << " " << k.value;
        if (std::string(k.key) != "path" && std::string(k.key) != "seq")   // the fixture has set those
            EXPECT_EQ(stretching.node.getProperties().count(k.key) == 1, k.code == 0) << k.key << " is stored only when accepted";
    }
}

// ---- The stretching node ----------------------------------------------------------------------------

// The first start of a node built into a rolling graph starts the quick engine on the start position,
// primes a full engine meanwhile and hands over to it a few blocks on: output j is the clip at j / ratio
// from the event's sample all the way, nothing lost, nothing early, no shift at the hand-over.
TEST(RTAudioClipStretch, AFirstStartWhileRollingPlaysOnTheQuickEngineAndHandsBackToAFullOneInPlace) {
    for (const double bpm : { 120.0, 60.0, 240.0, 150.0 }) {
        Clip<Stretching> c(2, 2);
        const double ratio = 120 / bpm;
        double t = 0;
        std::vector<std::vector<float>> out(2);
        int handedBackAt = -1;
        for (int b = 0; b < 60; ++b) {
            const auto& o = c.h.run(c.node, { t, bpm, 1 });
            for (int ch = 0; ch < 2; ++ch)
                out[ch].insert(out[ch].end(), o[ch].begin(), o[ch].end());
            t += beatsOf(block, bpm, rate);
            if (b == 0) {
                const auto& calls = c.node.quickStretchEngine().calls;
                ASSERT_FALSE(calls.empty());
                EXPECT_EQ(calls.front().kind, Call::SeekOutput);
                EXPECT_EQ(calls.front().input, int(120 + 80 / ratio)) << bpm << ": from the start position, the quick engine's latencies";
            }
            if (handedBackAt < 0 && &c.node.stretchEngine() != &c.node.quickStretchEngine())
                handedBackAt = b;
        }
        EXPECT_GT(handedBackAt, 0) << bpm;
        EXPECT_LT(handedBackAt, 10) << bpm;
        for (int ch = 0; ch < 2; ++ch)
            for (std::size_t j = 0; j < out[ch].size(); ++j)
                ASSERT_NEAR(out[ch][j], clipSample(ch, std::size_t(std::floor(double(j) / ratio + 1e-9))), 1e-6)
                    << bpm << " BPM, channel " << ch << ", sample " << j << " (handed back in block " << handedBackAt << ")";
    }
}

TEST(RTAudioClipStretch, EachSegmentFeedsTheEngineTheInputTheRatioAsksWithTheRoundingCarried) {
    struct Case {
        double originalBpm, bpm, ratio;
    };
    for (const auto& k : { Case { 120, 60, 2 }, Case { 120, 5, 10 }, Case { 120, 2000, 0.1 }, Case { 120, 150, 0.8 }, Case { 0, 77, 1 }, Case { 100, 120, 1 / 1.2 } }) {
        Clip<Stretching> c;
        c.h.set(c.node, "originalBpm", elem::js::Value(k.originalBpm));
        double t = 0;
        c.play(t, k.bpm, 40);
        // The full engine that took over from the quick one: after its priming, a call a block.
        const auto& calls = c.node.stretchEngine().calls;
        ASSERT_NE(&c.node.stretchEngine(), &c.node.quickStretchEngine()) << k.bpm;
        long total = 0;
        int blocks = 0;
        std::size_t first = 0;
        while (first < calls.size() && calls[first].kind != Call::Process)
            ++first;
        EXPECT_GT(calls.size() - first, 30u) << k.bpm;
        for (std::size_t i = first; i < calls.size(); ++i) {
            ASSERT_EQ(calls[i].kind, Call::Process) << k.bpm;
            ASSERT_EQ(calls[i].output, block);
            EXPECT_NEAR(calls[i].input, block / k.ratio, 1.0) << k.bpm;
            total += calls[i].input;
            ++blocks;
        }
        EXPECT_NEAR(double(total), blocks * block / k.ratio, 1.0) << k.bpm << ": the rounding is carried";
    }
}

TEST(RTAudioClipStretch, AStopEventSilencesAtItsSampleAndAStartHandsTheOldOutputToAFadingTail) {
    Clip<Stretching> c(1, 1, R"([{"time": 0, "value": 1}, {"time": 1, "value": 1}, {"time": 2, "value": 0}])");
    double t = 0;
    c.h.run(c.node, { t, 120, 0 });   // standing at the first start primes it
    const auto out = c.play(t, 120, 200);   // 51200 samples: beat 2 is sample 48000
    // The start at beat 1 (sample 24000): the playing engine's output is flushed into the tail and it is
    // reset; the other engine, primed for the start ahead, plays on.
    const auto& before = c.node.stretchEngines()[1].calls;
    const auto flush = std::find_if(before.begin(), before.end(), [](const Call& call) { return call.kind == Call::Flush; });
    ASSERT_NE(flush, before.end());
    EXPECT_EQ(flush->output, 200);
    EXPECT_EQ((flush + 1)->kind, Call::Reset);
    const auto& after = c.node.stretchEngines()[0].calls;
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front().kind, Call::BeginSeek);
    // From sample 24000 the new position plays at full level, with the old one fading over 384 samples.
    for (std::size_t j = 0; j < 200; ++j) {
        const float tail = clipSample(0, 24000 + j) * std::max(0.0f, 1.0f - float(j) / 384.0f);
        ASSERT_NEAR(out[24000 + j], clipSample(0, j) + tail, 1e-4) << j;
    }
    EXPECT_EQ(out[24000 + 300], clipSample(0, 300));
    // The stop at beat 2 hands the sound on to a fading tail just the same: as far as the engine's
    // latency (200 here) reaches, the clip goes on from where it stopped and fades, then silence.
    EXPECT_EQ(out[47999], clipSample(0, 23999));
    for (std::size_t j = 0; j < 200; ++j)
        ASSERT_NEAR(out[48000 + j], clipSample(0, 24000 + j) * (1.0f - float(j) / 384.0f), 1e-4) << "the stop's tail " << j;
    for (std::size_t j = 48200; j < out.size(); ++j)
        ASSERT_EQ(out[j], 0.0f) << j;

    // A tail shorter than the engine's latency is flushed only as far as its fade reaches.
    Clip<Stretching> quick(1, 1, R"([{"time": 0, "value": 1}, {"time": 1, "value": 1}])");
    quick.h.set(quick.node, "fadeTimeMs", elem::js::Value(2));   // 96 samples
    t = 0;
    quick.h.run(quick.node, { t, 120, 0 });
    const auto faded = quick.play(t, 120, 100);
    const auto& quickCalls = quick.node.stretchEngines()[1].calls;
    const auto quickFlush = std::find_if(quickCalls.begin(), quickCalls.end(), [](const Call& call) { return call.kind == Call::Flush; });
    ASSERT_NE(quickFlush, quickCalls.end());
    EXPECT_GE(quickFlush->output, 96);
    EXPECT_LE(quickFlush->output, 100);
    for (std::size_t j = 0; j < 300; ++j)
        ASSERT_NEAR(faded[24000 + j], clipSample(0, j) + clipSample(0, 24000 + j) * std::max(0.0f, 1.0f - float(j) / 96.0f), 1e-4) << j;
}

TEST(RTAudioClipStretch, AStartInsideAnEventPrimesTheEngineAtFullLevelAndFadesOnlyTheOutputIn) {
    for (const double bpm : { 120.0, 80.0 }) {
        Clip<Stretching> c;
        c.h.set(c.node, "originalBpm", elem::js::Value(bpm));   // ratio 1: output j is clip sample start + j
        double t = 2.5;
        const auto out = c.play(t, bpm, 6);
        const auto start = std::size_t(2.5 / bpm * 60 * rate);
        for (std::size_t j = 0; j < out.size(); ++j)
            ASSERT_NEAR(out[j], clipSample(0, start + j) * std::min(1.0f, float(j) / 384.0f), 1e-4) << bpm << " sample " << j;
    }
}

// A locate while rolling, back to an event's beat (as a loop jumps) or into an event, starts the quick
// engine, with its own latencies, from the start position: output j is the clip at j / ratio from the
// locate's sample, at full level on the event's beat and fading in inside it, with the old place fading
// out on top over the fade time. The next event, announced, hands over to a primed full engine.
TEST(RTAudioClipStretch, ALocateWhileRollingStartsTheQuickEngineAtTheStartPositionOnItsSample) {
    struct Case {
        double bpm, to;   // the host tempo, where the host jumps to (in beats)
        bool fades;
    };
    for (const auto& k : { Case { 120, 1, false }, Case { 150, 1, false }, Case { 100, 1.75, true }, Case { 150, 2.5, true } }) {
        Clip<Stretching> c(2, 2, R"([{"time": 1, "value": 1}, {"time": 6, "value": 1}])");
        double t = 1;
        c.play(t, k.bpm, 30);
        t = k.to;
        const auto left = c.play(t, k.bpm, 3, 1, 0);
        const double ratio = 120 / k.bpm;
        const auto& quickCalls = c.node.quickStretchEngine().calls;
        EXPECT_EQ(std::count_if(quickCalls.begin(), quickCalls.end(), [](const Call& call) { return call.kind == Call::SeekOutput; }), 2)
            << k.to << ": the first start and the locate";
        const auto start = std::size_t((k.to - 1) / 120 * 60 * rate);
        constexpr std::size_t tail = 385;   // the old place's fade-out: 8 ms, its last sample at 0
        for (std::size_t j = 0; j < left.size(); ++j) {
            const float gain = k.fades ? std::min(1.0f, float(j) / 384.0f) : 1.0f;
            const float locatedTo = clipSample(0, start + std::size_t(std::floor(double(j) / ratio + 1e-9))) * gain;
            if (j >= tail) {
                ASSERT_NEAR(left[j], locatedTo, 1e-4) << k.bpm << " BPM to beat " << k.to << ", sample " << j;
                continue;
            }
            // The old place (channel 0 of the clip is above 0.1 everywhere) rings out beside it.
            const float oldPlace = left[j] - locatedTo;
            ASSERT_LE(oldPlace, 0.61f * (1.0f - float(j) / 384.0f) + 1e-4f) << k.bpm << " BPM to beat " << k.to << ", sample " << j;
            if (j == 0)
                ASSERT_GT(oldPlace, 0.09f) << k.bpm << " BPM to beat " << k.to << ": the old place still sounds";
        }
        c.play(t, k.bpm, int((6 - t) / beatsOf(block, k.bpm, rate)) + 4);
        EXPECT_NE(&c.node.stretchEngine(), &c.node.quickStretchEngine()) << k.to << ": the announced start takes a full engine";
    }
}

TEST(RTAudioClipStretch, ATempoJumpFadesOutCommitsReSeeksAndFadesBackIn) {
    Clip<Stretching> c;
    double t = 0;
    c.play(t, 120, 20);
    const std::size_t before = startsOf(c.node);
    std::vector<float> out;
    for (int b = 0; b < 12; ++b) {
        const auto& o = c.h.run(c.node, { t, 100, 1 });
        out.insert(out.end(), o[0].begin(), o[0].end());
        t += beatsOf(block, 100, rate);
    }
    // Out over 384 samples at the old ratio, then silent until the new tempo is committed.
    EXPECT_NEAR(out[0], clipSample(0, 20 * block), 1e-4);
    EXPECT_LT(std::abs(out[383]), 0.01f);
    EXPECT_EQ(out[400], 0.0f);
    EXPECT_GT(startsOf(c.node), before) << "the committed tempo re-seeks";
    EXPECT_GE(out.back(), 0.1f) << "and fades back in";
}

TEST(RTAudioClipStretch, ATempoRampOfFourBarsFrom120To100UpdatesTheRatioWithoutAFadeOrASeek) {
    Clip<Stretching> c(1, 1, R"([{"time": 0, "value": 1}])", 800000);
    double t = 0;
    c.play(t, 120, 4);
    const std::size_t before = c.node.stretchEngine().calls.size();
    // The host sums the ramp up sample by sample.
    const double rampBeats = 16;
    std::vector<float> out;
    double bpm = 120;
    const double start = t;
    while (t < start + rampBeats + 2) {
        const auto& o = c.h.run(c.node, { t, bpm, 1 });
        out.insert(out.end(), o[0].begin(), o[0].end());
        for (int j = 0; j < block; ++j) {
            t += bpm / 60 / rate;
            bpm = std::max(100.0, 120 - 20 * (t - start) / rampBeats);
        }
    }
    for (std::size_t j = 0; j < out.size(); ++j)
        ASSERT_GE(std::abs(out[j]), 0.09f) << "no fade, no gap: sample " << j;
    const auto& calls = c.node.stretchEngine().calls;
    for (std::size_t i = before; i < calls.size(); ++i)
        ASSERT_EQ(calls[i].kind, Call::Process) << "no reset or seek at call " << i;
    // The clip stayed where the host is: at the end, beats elapsed at 120 in clip samples.
    const double lastSample = t - bpm / 60 / rate;
    EXPECT_NEAR(out.back(), clipSample(0, std::size_t(lastSample / 120 * 60 * rate)), 5e-4);
}

TEST(RTAudioClipStretch, AMonoClipLeavesTheSecondOutputSilent) {
    Clip<Stretching> c(3, 1);
    double t = 0;
    for (int b = 0; b < 4; ++b) {
        const auto& o = c.h.run(c.node, { t, 90, 1 });
        EXPECT_NE(o[0][100], 0.0f);
        for (std::size_t ch = 1; ch < 3; ++ch)
            for (float v : o[ch])
                ASSERT_EQ(v, 0.0f);
        t += beatsOf(block, 90, rate);
    }
}

} // namespace
