// "brisel::sample_seq_stretch" on the real time-stretch engine: starts primed ahead, primed while the
// transport stands, primed at once and never announced all sound alike, through the hand-back from the
// quick engine too, which has no step and keeps the level.

#include "NodeHarness.h"
#include "SameSound.h"

#include <plugin-core/nodes/StereoSampleSeqNode.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using brisel::test::beatsOf;
using brisel::test::NodeHarness;
using brisel::test::runSideBySide;
using RealNode = brisel::StereoSampleSeqNode<float>;

constexpr double rate = 48000;

elem::js::Value json(const std::string& text) { return elem::js::parseJSON(text); }

// A retrigger primed ahead, rolling to the "on" at beat 1 or standing there first, sounds as one primed
// at once, and one nothing announced (a jump there while rolling) sounds alike on the quick engine and
// after the hand-back, from the same host sample. Node `played` rolls from beat 0 to the "on", stands at it, or jumps there from
// beat 7, where the "off" at beat 4 holds and the next "on" is too far ahead to prime; node `atOnce` renders only the two blocks before it, where priming ahead begins (the "on" may
// be reached at the end of the second), and is fed the rest of its priming at the "on".
TEST(SampleSeqStretch, OnTheRealEngineARetriggerSoundsAsOnePrimedAtOnce) {
    constexpr int n = 128;
    enum class Reach { Rolls, Stands, Jumps };
    for (const Reach reach : { Reach::Rolls, Reach::Stands, Reach::Jumps }) {
        NodeHarness ha(2, n), hb(2, n);
        RealNode played(1, rate, n), atOnce(1, rate, n);
        for (auto [h, node] : { std::pair { &ha, &played }, std::pair { &hb, &atOnce } }) {
            h->addClip("clip", 2, 96000, brisel::test::chirps);
            const auto seq = R"({"seq": [{"time": 0, "value": 0}, {"time": 1, "value": 1}, {"time": 4, "value": 0}], "sequenceLengthInBeats": 16})";
            EXPECT_EQ(h->set(*node, "seqInfo", json(seq)), 0);
            EXPECT_EQ(h->set(*node, "stretchInfo", json(R"({"path": "clip", "shift": 3, "sampleBpm": 120})")), 0);
        }
        const double bpm = 150, step = beatsOf(n, bpm, rate);
        double t = 0, last = 0, beforeLast = 0;
        for (int b = 0; b < int(1.0 / step); ++b, t += step) {
            beforeLast = last;
            last = t;
            if (reach != Reach::Stands)
                ha.run(played, { reach == Reach::Jumps ? t + 6 : t, bpm, 1 });
        }
        for (int b = 0; reach == Reach::Stands && b < 400; ++b)
            ha.run(played, { t, bpm, 0 });
        for (const double at : { beforeLast, last })
            hb.run(atOnce, { at, bpm, 1 });
        std::array<std::vector<float>, 2> a, o;
        runSideBySide(ha, played, a, hb, atOnce, o, 1, t, step, bpm);
        const bool quickAtFirst = &played.stretchEngine() == &played.quickStretchEngine();
        runSideBySide(ha, played, a, hb, atOnce, o, 299, t + step, step, bpm);
        const int k = int(reach);
        EXPECT_EQ(quickAtFirst, reach == Reach::Jumps) << k;
        EXPECT_NE(&played.stretchEngine(), &played.quickStretchEngine()) << k << ": a jump is handed back to a full engine";
        EXPECT_EQ(&atOnce.stretchEngine(), &atOnce.stretchEngines()[1]) << "the engine primed at once took over";
        for (int c = 0; c < 2; ++c)
            EXPECT_TRUE(reach == Reach::Jumps ? brisel::test::soundsAlike(a[c], o[c], true) : brisel::test::soundsTheSame(a[c], o[c]))
                << k << " channel " << c;
    }
}


// The sequence of the starts below: one "on" at beat 1, and none again within the next 60 beats.
constexpr const char* startAtBeat1 = R"({"seq": [{"time": 1, "value": 1}], "sequenceLengthInBeats": 64})";

void setUp(NodeHarness& h, RealNode& node, float (*sample)(int, std::size_t), std::size_t length = 96000) {
    h.addClip("clip", 2, length, sample);
    EXPECT_EQ(h.set(node, "seqInfo", json(startAtBeat1)), 0);
    EXPECT_EQ(h.set(node, "stretchInfo", json(R"({"path": "clip", "shift": 3, "sampleBpm": 120})")), 0);
}

// A start that nothing announced sounds as a primed start once the full engine took over. Node
// `unannounced` starts at beat 1 or inside the event at 1.6 in its first block (a node built into a
// rolling graph), or plays from beat 1 and restarts where it is at 2.6 (a new sequence while rolling);
// node `primed` stands at that place first. On tones (brisel::test::soundsAlike, the first sample heard
// within 1.5 ms on the event's beat); and on a click every 4800 samples of the sample, which shows where
// each engine reads: each click within 2 ms of the primed start's, within 1 ms once the full engine took
// over.
TEST(SampleSeqStretch, OnTheRealEngineAStartThatNothingAnnouncedSoundsAsAPrimedStartOnceHandedBack) {
    constexpr int n = 512;
    constexpr std::size_t clickEvery = 4800;
    const auto tones = [](int channel, std::size_t i) { return i < 1200 ? 0.0f : brisel::test::chirps(channel, i); };
    const auto clicks = [](int, std::size_t i) { return i % clickEvery < 4 ? 0.9f : 0.0f; };
    struct Case {
        bool first;   // the node's first start, else a restart while rolling
        double at;
    };
    for (const auto& k : { Case { true, 1.0 }, Case { true, 1.6 }, Case { false, 2.6 } }) {
        for (const bool onClicks : { false, true }) {
            NodeHarness hu(2, n), hp(2, n);
            RealNode unannounced(1, rate, n), primed(1, rate, n);
            setUp(hu, unannounced, onClicks ? +clicks : +tones, 480000);
            setUp(hp, primed, onClicks ? +clicks : +tones, 480000);
            const double bpm = 150, step = beatsOf(n, bpm, rate);
            double t = k.at;
            if (!k.first) {
                t = 1;
                for (; t < k.at - step / 2; t += step)
                    hu.run(unannounced, { t, bpm, 1 });
                EXPECT_EQ(hu.set(unannounced, "seqInfo", json(startAtBeat1)), 0);
            }
            for (int b = 0; b < 400; ++b)
                hp.run(primed, { t, bpm, 0 });
            std::vector<float> u[2], p[2];
            std::size_t handOver = 0;
            bool quickAtFirst = false;
            for (int b = 0; b < 100; ++b, t += step) {
                runSideBySide(hu, unannounced, u, hp, primed, p, 1, t, step, bpm);
                const bool quick = &unannounced.stretchEngine() == &unannounced.quickStretchEngine();
                quickAtFirst = quickAtFirst || (b == 0 && quick);
                if (handOver == 0 && b > 0 && !quick)
                    handOver = u[0].size();
            }
            const std::string label = std::string(k.first ? "first start" : "restart") + " at beat " + std::to_string(k.at);
            EXPECT_TRUE(quickAtFirst) << label;
            ASSERT_GT(handOver, 0u) << label << ": handed back";
            if (!onClicks) {
                for (int c = 0; c < 2; ++c)
                    EXPECT_TRUE(brisel::test::soundsAlike(u[c], p[c], k.at == 1.0, 72)) << label << ", channel " << c;
                continue;
            }
            // A click comes out every clickEvery × 0.8 output samples (the ratio).
            EXPECT_TRUE(brisel::test::clicksAlign(u[0], p[0], clickEvery * 4 / 5, handOver)) << label;
        }
    }
}

// The hand-back from the quick engine to a full one after a first start while rolling, on a sine: no
// step beyond the sine's own, and the level holds through it (no gap, no doubling), at ratios either
// side of 1, on two outputs and on one. (At 192 BPM the two engines' phases come out opposed on a pure
// tone, which the cross-fade's gains can follow only so far: its level dips 1.3 dB for 5 ms.)
TEST(SampleSeqStretch, OnTheRealEngineTheHandBackFromTheQuickEngineHasNoStepAndKeepsTheLevel) {
    constexpr int n = 256;
    const auto sine = [](int channel, std::size_t i) { return (channel == 0 ? 0.5f : 0.4f) * float(std::sin(2 * M_PI * 441 * double(i) / rate)); };
    for (const int outputs : { 2, 1 }) {
        for (const double bpm : { 150.0, 96.0 }) {
            NodeHarness h(outputs, n);
            RealNode node(1, rate, n);
            setUp(h, node, sine, 480000);
            std::vector<float> out[2];
            std::size_t handOver = 0;
            double t = 1;
            for (int b = 0; b < 120; ++b, t += beatsOf(n, bpm, rate)) {
                const auto& o = h.run(node, { t, bpm, 1 });
                if (handOver == 0 && &node.stretchEngine() != &node.quickStretchEngine())
                    handOver = out[0].size();
                for (int c = 0; c < outputs; ++c)
                    out[c].insert(out[c].end(), o[c].begin(), o[c].end());
            }
            ASSERT_GT(handOver, 0u) << bpm;
            for (int c = 0; c < outputs; ++c) {
                // One output plays what the engine gives its second channel.
                const float amplitude = c == 0 && outputs == 2 ? 0.5f : 0.4f;
                EXPECT_TRUE(brisel::test::sineHandsBackSmoothly(out[c], amplitude, handOver)) << bpm << " BPM, " << outputs << " outputs, channel " << c;
            }
        }
    }
}

} // namespace
