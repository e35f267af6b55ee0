// "brisel::rt_audio_clip:stretch" on the real time-stretch engine: what only the engine itself can show,
// where an impulse comes out, a shift without a tempo, how an ending fades, and that starts primed ahead,
// primed while standing and never announced all sound alike, through the hand-back too.

#include "NodeHarness.h"
#include "SameSound.h"

#include <plugin-core/nodes/RTAudioClipNode.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using brisel::test::beatsOf;
using brisel::test::NodeHarness;
using brisel::test::runSideBySide;

constexpr double rate = 48000;

using RealStretching = brisel::RTAudioClipNode<float, true>;

elem::js::Value json(const char* text) { return elem::js::parseJSON(text); }

// How a clip playing a 441 Hz sine at 0.5 through the real engine ends: a stop event at beat 4, the run
// gate falling there, or the activity flag. Answers the output from a little before that sample.
std::vector<float> realEnding(int cause, std::size_t& endSample) {
    constexpr int blockOf500 = 500;   // beat 4 at 120 BPM, sample 96000, is where a block starts
    NodeHarness h(2, blockOf500);
    RealStretching node(1, rate, blockOf500);
    h.addClip("sine", 2, 480000, [](int c, std::size_t i) { return (c == 0 ? 0.5f : 0.4f) * float(std::sin(2 * M_PI * 441 * double(i) / rate)); });
    h.set(node, "path", elem::js::Value("sine"));
    h.set(node, "seq", json(cause == 0 ? R"([{"time": 0, "value": 1}, {"time": 4, "value": 0}])" : R"([{"time": 0, "value": 1}])"));
    h.set(node, "originalBpm", elem::js::Value(100));
    const double bpm = 120;
    endSample = std::size_t(4.0 / bpm * 60 * rate);
    std::vector<std::vector<float>> out(2);
    double t = 0;
    for (std::size_t at = 0; at < endSample + 24000; at += blockOf500) {
        const bool ended = at >= endSample;
        const auto& o = h.run(node, { t, bpm, cause == 1 && ended ? 0.0 : 1.0 }, 0, !(cause == 2 && ended));
        for (int c = 0; c < 2; ++c)
            out[c].insert(out[c].end(), o[c].begin(), o[c].end());
        t += beatsOf(blockOf500, bpm, rate);
    }
    std::vector<float> both(out[0].begin() + long(endSample) - 4800, out[0].end());
    both.insert(both.end(), out[1].begin() + long(endSample) - 4800, out[1].end());
    endSample = 4800;
    return both;
}

TEST(RTAudioClipStretch, OnTheRealEngineAStopAndAFallOfTheRunGateOrActivityFlagFadeOutOver8Ms) {
    const char* causes[] = { "a stop event", "the run gate", "the activity flag" };
    for (int cause = 0; cause < 3; ++cause) {
        std::size_t end = 0;
        const auto both = realEnding(cause, end);
        const std::size_t length = both.size() / 2;
        for (std::size_t c = 0; c < 2; ++c) {
            const float* x = both.data() + c * length;
            // A sine of 0.5 at 441 Hz moves at most 0.029 from one sample to the next: no step beyond it.
            float largestStep = 0, firstMs = 0, after = 0;
            for (std::size_t i = 1; i < length; ++i)
                largestStep = std::max(largestStep, std::abs(x[i] - x[i - 1]));
            for (std::size_t i = end; i < end + 48; ++i)
                firstMs = std::max(firstMs, std::abs(x[i]));
            for (std::size_t i = end + 400; i < length; ++i)
                after = std::max(after, std::abs(x[i]));
            EXPECT_LT(largestStep, 0.04f) << causes[cause] << ", channel " << c;
            EXPECT_GT(firstMs, 0.3f * (c == 0 ? 0.5f : 0.4f)) << causes[cause] << ": the first millisecond still sounds, channel " << c;
            EXPECT_LT(after, 1e-3f) << causes[cause] << ": silent once 8 ms are over, channel " << c;
        }
    }
}



std::vector<float> renderReal(const char* seq, double originalBpm, double shift, double bpm, std::size_t length,
                              float (*sample)(std::size_t), int blocks) {
    NodeHarness h(2, 512);
    RealStretching node(1, rate, 512);
    std::vector<std::vector<float>> data(1, std::vector<float>(length));
    h.addClip("clip", 1, length, [&](int, std::size_t i) { return sample(i); });
    h.set(node, "path", elem::js::Value("clip"));
    h.set(node, "seq", json(seq));
    h.set(node, "originalBpm", elem::js::Value(originalBpm));
    h.set(node, "shift", elem::js::Value(shift));
    std::vector<float> out;
    double t = 0;
    for (int b = 0; b < blocks; ++b) {
        const auto& o = h.run(node, { t, bpm, 1 });
        out.insert(out.end(), o[0].begin(), o[0].end());
        t += beatsOf(512, bpm, rate);
    }
    return out;
}

TEST(RTAudioClipStretch, OnTheRealEngineAClipsImpulseComesOutAtItsEventsHostSample) {
    for (const double bpm : { 120.0, 100.0, 75.0 }) {
        const auto out = renderReal(R"([{"time": 1, "value": 1}])", 120, 0, bpm, 48000,
                                    [](std::size_t i) { return i < 8 ? 0.9f : 0.0f; }, 200);
        const double eventSample = 1.0 / bpm * 60 * rate;
        std::size_t peak = 0;
        for (std::size_t i = 0; i < out.size(); ++i)
            if (std::abs(out[i]) > std::abs(out[peak]))
                peak = i;
        const double ratio = 120 / bpm;
        EXPECT_NEAR(double(peak), eventSample, 0.005 * rate * std::max(1.0, ratio)) << bpm;
    }
}

TEST(RTAudioClipStretch, OnTheRealEngineAnOriginalTempoOf0StillShiftsTwelveSemitonesUp) {
    const auto out = renderReal(R"([{"time": 0, "value": 1}])", 0, 12, 93, 480000,
                                [](std::size_t i) { return 0.5f * float(std::sin(2 * M_PI * 441 * double(i) / rate)); }, 200);
    int crossings = 0;
    for (std::size_t i = 40001; i < 90000; ++i)
        crossings += (out[i - 1] < 0) != (out[i] < 0);
    EXPECT_NEAR(crossings / 2.0 / (50000 / rate), 882, 18);
}


// Stands a node at beat t for as long as priming its start there takes: its start is then a primed one.
void standAt(NodeHarness& h, RealStretching& node, double t, double bpm) {
    for (int b = 0; b < 400; ++b)
        h.run(node, { t, bpm, 0.0 });
}

void setUpChirps(NodeHarness& h, RealStretching& node, const char* seq, float (*clip)(int, std::size_t) = brisel::test::chirps) {
    h.addClip("clip", 2, 96000, clip);
    h.set(node, "path", elem::js::Value("clip"));
    h.set(node, "seq", json(seq));
    h.set(node, "shift", elem::js::Value(3));
}

// A start primed ahead while rolling sounds as one primed while the transport stands there: node `ahead`
// rolls into the start at beat 1, node `standing` stands at it first.
TEST(RTAudioClipStretch, OnTheRealEngineAStartPrimedWhileRollingSoundsAsOnePrimedWhileStanding) {
    constexpr int n = 128;
    NodeHarness ha(2, n), hs(2, n);
    RealStretching ahead(1, rate, n), standing(1, rate, n);
    setUpChirps(ha, ahead, R"([{"time": 1, "value": 1}])");
    setUpChirps(hs, standing, R"([{"time": 1, "value": 1}])");
    const double bpm = 150, step = beatsOf(n, bpm, rate);
    double t = 0;
    for (int b = 0; b < int(1.0 / step); ++b, t += step)
        ha.run(ahead, { t, bpm, 1.0 });
    standAt(hs, standing, t, bpm);
    std::vector<float> a[2], o[2];
    runSideBySide(ha, ahead, a, hs, standing, o, 300, t, step, bpm);
    EXPECT_NE(&ahead.stretchEngine(), &ahead.quickStretchEngine());
    EXPECT_NE(&standing.stretchEngine(), &standing.quickStretchEngine());
    for (int c = 0; c < 2; ++c)
        EXPECT_TRUE(brisel::test::soundsTheSame(a[c], o[c])) << "channel " << c;
}

// A start that nothing announced, the first of a node built into a rolling graph or a locate while
// rolling, sounds as a primed start: at once on the quick engine, and on after the full engine took over.
// Node `unannounced` plays from beat 1 and jumps back there (a loop) or into the event, or starts there
// in its first block; node `primed` stands at that place first. On tones (brisel::test::soundsAlike);
// and on a click every 4800 clip samples, which shows where each engine reads: each click within 2 ms of
// the primed start's, within 1 ms once the full engine took over.
TEST(RTAudioClipStretch, OnTheRealEngineAStartThatNothingAnnouncedSoundsAsAPrimedStart) {
    constexpr int n = 512;
    constexpr std::size_t clickEvery = 4800;
    const auto tones = [](int channel, std::size_t i) { return i < 1200 ? 0.0f : brisel::test::chirps(channel, i); };
    const auto clicks = [](int, std::size_t i) { return i % clickEvery < 4 ? 0.9f : 0.0f; };
    struct Case {
        bool first;   // the node's first start, else a locate
        double to;
    };
    for (const auto& k : { Case { true, 1.0 }, Case { true, 1.6 }, Case { false, 1.0 }, Case { false, 1.6 } }) {
        for (const bool onClicks : { false, true }) {
            NodeHarness hu(2, n), hp(2, n);
            RealStretching unannounced(1, rate, n), primed(1, rate, n);
            setUpChirps(hu, unannounced, R"([{"time": 1, "value": 1}])", onClicks ? +clicks : +tones);
            setUpChirps(hp, primed, R"([{"time": 1, "value": 1}])", onClicks ? +clicks : +tones);
            const double bpm = 150, step = beatsOf(n, bpm, rate);
            double t = 1;
            if (!k.first)
                for (int b = 0; b < 100; ++b, t += step)
                    hu.run(unannounced, { t, bpm, 1 });
            t = k.to;
            standAt(hp, primed, t, bpm);
            std::vector<float> u[2], p[2];
            std::size_t handOver = 0;
            for (int b = 0; b < 100; ++b, t += step) {
                runSideBySide(hu, unannounced, u, hp, primed, p, 1, t, step, bpm);
                if (handOver == 0 && &unannounced.stretchEngine() != &unannounced.quickStretchEngine())
                    handOver = u[0].size();
            }
            const std::string label = std::string(k.first ? "first start" : "locate") + " at beat " + std::to_string(k.to);
            ASSERT_GT(handOver, 0u) << label << ": handed back";
            if (!onClicks) {
                // On the event's beat, the first sample heard within 1.5 ms (the quick engine's short window
                // lets a tone in a little early); inside the event both fade in from the start's sample. A
                // locate's first 8 ms also carry the old place fading out: what is compared begins after.
                for (int c = 0; c < 2 && !k.first; ++c)
                    std::fill_n(u[c].begin(), 385, 0.0f);
                for (int c = 0; c < 2; ++c)
                    EXPECT_TRUE(brisel::test::soundsAlike(u[c], p[c], k.to == 1.0, 72)) << label << ", channel " << c;
                continue;
            }
            // A click comes out every clickEvery × 0.8 output samples (the ratio).
            EXPECT_TRUE(brisel::test::clicksAlign(u[0], p[0], clickEvery * 4 / 5, handOver)) << label;
        }
    }
}

// The hand-back from the quick engine to a full one, on a sine: no step beyond the sine's own, and the
// level holds through it (no gap, no doubling), at ratios either side of 1.
TEST(RTAudioClipStretch, OnTheRealEngineTheHandBackFromTheQuickEngineHasNoStepAndKeepsTheLevel) {
    constexpr int n = 256;
    const auto sine = [](int channel, std::size_t i) { return (channel == 0 ? 0.5f : 0.4f) * float(std::sin(2 * M_PI * 441 * double(i) / rate)); };
    for (const double bpm : { 150.0, 96.0, 192.0 }) {
        NodeHarness h(2, n);
        RealStretching node(1, rate, n);
        h.addClip("sine", 2, 480000, sine);
        h.set(node, "path", elem::js::Value("sine"));
        h.set(node, "seq", json(R"([{"time": 0, "value": 1}])"));
        std::vector<float> out[2];
        std::size_t handOver = 0;
        double t = 0;
        for (int b = 0; b < 120; ++b, t += beatsOf(n, bpm, rate)) {
            const auto& o = h.run(node, { t, bpm, 1 });
            if (handOver == 0 && &node.stretchEngine() != &node.quickStretchEngine())
                handOver = out[0].size();
            for (int c = 0; c < 2; ++c)
                out[c].insert(out[c].end(), o[c].begin(), o[c].end());
        }
        ASSERT_GT(handOver, 0u) << bpm;
        for (int c = 0; c < 2; ++c) {
            const float amplitude = c == 0 ? 0.5f : 0.4f;
            EXPECT_TRUE(brisel::test::sineHandsBackSmoothly(out[c], amplitude, handOver)) << bpm << " BPM, channel " << c;
        }
    }
}

} // namespace
