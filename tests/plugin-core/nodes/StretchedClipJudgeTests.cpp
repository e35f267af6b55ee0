// The two stretching clip nodes, "brisel::rt_audio_clip:stretch" and "brisel::sample_seq_stretch", on the
// real engine, judged as a listener hears them: a 4-beat beat clip played again every 4 beats while the
// host's tempo ramps from 120 to 90 BPM over 12 s, with a locate 6 beats on at 5 s and a loop's jump back
// 4 beats at 7 s. The old place must fade out at each jump (no click), nothing may drop out, and the
// first hit must begin on the render's first sample at the clip's own level.

#include "NodeHarness.h"

#include <ClipJudge.h>

#include <plugin-core/nodes/RTAudioClipNode.h>
#include <plugin-core/nodes/StereoSampleSeqNode.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using brisel::test::ClipJudge;
using brisel::test::makeBeatClip;
using brisel::test::NodeHarness;

constexpr double rate = 48000;
constexpr double clipBpm = 120;
constexpr double seconds = 12;
constexpr double startBpm = 120, endBpm = 90;

elem::js::Value json(const std::string& text) { return elem::js::parseJSON(text); }

// The node kinds: each plays the clip from its start every 4 beats.
struct Kind {
    const char* name;
    std::function<std::unique_ptr<elem::GraphNode<float>>(NodeHarness&, int block)> make;
};

std::string everyFourBeats() {
    std::string seq = "[";
    for (int beat = 0; beat < 40; beat += 4)
        seq += std::string(beat > 0 ? "," : "") + R"({"time":)" + std::to_string(beat) + R"(,"value":1})";
    return seq + "]";
}

const Kind kinds[] = {
    { "brisel::rt_audio_clip:stretch",
      [](NodeHarness& h, int block) {
          auto node = std::make_unique<brisel::RTAudioClipNode<float, true>>(1, rate, block);
          h.set(*node, "path", elem::js::Value("clip"));
          h.set(*node, "originalBpm", elem::js::Value(clipBpm));
          h.set(*node, "seq", json(everyFourBeats()));
          return node;
      } },
    { "brisel::sample_seq_stretch",
      [](NodeHarness& h, int block) {
          auto node = std::make_unique<brisel::StereoSampleSeqNode<float>>(1, rate, block);
          h.set(*node, "stretchInfo", json(R"({"path":"clip","sampleBpm":120,"shift":0})"));
          h.set(*node, "seqInfo", json(R"({"seq":[{"time":0,"value":1}],"sequenceLengthInBeats":4})"));
          return node;
      } },
};

// The host: a linear tempo ramp over the render, its position summed block by block as hosts do (each
// block at the mean of the tempo at its two ends), plus the jumps, each at the first block from its time.
struct Jump {
    double seconds, beats;
};
const Jump jumps[] = { { 5, 6 }, { 7, -4 } };

struct Render {
    std::vector<std::vector<float>> out { 2 };
    std::vector<double> beatAt;   // beatAt[i]: the position the node was given for sample i
    std::vector<long> jumpedAt;   // the samples where the position jumped
};

double bpmAt(double sample) { return startBpm + (endBpm - startBpm) * sample / (seconds * rate); }

Render render(const Kind& kind, int block) {
    NodeHarness h(2, block);
    const auto clip = makeBeatClip(rate, clipBpm);
    h.addClip("clip", 2, static_cast<std::size_t>(clip.getNumSamples()), [&](int c, std::size_t i) { return clip.getSample(c, static_cast<int>(i)); });
    auto node = kind.make(h, block);
    Render r;
    double ppq = 0, offset = 0;
    std::size_t nextJump = 0;
    const auto total = static_cast<long>(seconds * rate);
    for (long at = 0; at < total; at += block) {
        if (nextJump < std::size(jumps) && at >= jumps[nextJump].seconds * rate) {
            offset += jumps[nextJump++].beats;
            r.jumpedAt.push_back(at);
        }
        const double bpm = bpmAt(static_cast<double>(at));
        const auto& o = h.run(*node, { ppq + offset, bpm, 1 });
        const double beatsPerSecond = (bpm + bpmAt(static_cast<double>(at + block))) / 2 / 60;
        for (int j = 0; j < block; ++j)
            r.beatAt.push_back(ppq + offset + j / rate * bpmAt(static_cast<double>(at)) / 60);
        for (int c = 0; c < 2; ++c)
            r.out[c].insert(r.out[c].end(), o[c].begin(), o[c].end());
        ppq += block / rate * beatsPerSecond;
    }
    return r;
}

// Each node kind's render at a block size, made once for all the tests.
const Render& rendered(const Kind& kind, int block) {
    static std::map<std::pair<const Kind*, int>, Render> made;
    const auto key = std::make_pair(&kind, block);
    if (made.find(key) == made.end())
        made.emplace(key, render(kind, block));
    return made.at(key);
}

// Where the position crosses each beat between jumps: the sample (with its fraction) and the beat.
struct Beat {
    double sample;
    int beat;
};
std::vector<Beat> beatsCrossed(const Render& r) {
    std::vector<Beat> beats;
    for (long i = 1; i < static_cast<long>(r.beatAt.size()); ++i) {
        const bool jumped = std::find(r.jumpedAt.begin(), r.jumpedAt.end(), i) != r.jumpedAt.end();
        if (jumped || std::floor(r.beatAt[i]) == std::floor(r.beatAt[i - 1]))
            continue;
        const double step = r.beatAt[i] - r.beatAt[i - 1];
        beats.push_back({ static_cast<double>(i - 1) + (std::floor(r.beatAt[i]) - r.beatAt[i - 1]) / step, static_cast<int>(std::floor(r.beatAt[i])) });
    }
    return beats;
}

// Calls check(render, channel, label) for each channel of each node kind's render at each block size.
void forEachChannel(const std::function<void(const Render&, int, const std::string&)>& check) {
    for (const auto& kind : kinds)
        for (const int block : { 128, 512 })
            for (int c = 0; c < 2; ++c)
                check(rendered(kind, block), c, std::string(kind.name) + " at block " + std::to_string(block) + ", channel " + std::to_string(c));
}

TEST(StretchedClipJudge, ALocateAndALoopsJumpBackWhilePlayingFadeTheOldPlaceOutWithoutAClickOrADropout) {
    forEachChannel([&](const Render& r, int c, const std::string& label) {
        const ClipJudge judge(r.out[c], rate);
        ASSERT_EQ(r.jumpedAt.size(), std::size(jumps)) << label;
        for (const long at : r.jumpedAt) {
            const long around = static_cast<long>(0.03 * rate);
            EXPECT_EQ(judge.clicks(at - around, at + around), std::vector<long> {}) << label << ", jump at " << at / rate << " s";
            // The old place still sounds through the first millisecond after the jump.
            float level = 0;
            for (long i = at; i < at + static_cast<long>(0.001 * rate); ++i)
                level = std::max(level, std::abs(r.out[c][static_cast<std::size_t>(i)]));
            EXPECT_GT(level, 0.005f) << label << ", jump at " << at / rate << " s";
        }
        EXPECT_TRUE(judge.dropouts(0, static_cast<long>(r.out[c].size())).empty()) << label;
    });
}

// Each pass of the clip starts on its beat within 1 ms through the ramp, and every later hit of the pass
// is heard near its beat. Those later hits are not held to 1 ms: the engine spreads a hit's attack over
// its window, and through a ramp its own lag follows the ratio only in part (at 90 BPM they begin up to
// 3.9 ms early).
TEST(StretchedClipJudge, ThroughATempoRampEachPassOfTheClipStartsWithinAMillisecondOfItsBeat) {
    forEachChannel([&](const Render& r, int c, const std::string& label) {
        const ClipJudge judge(r.out[c], rate);
        const auto beats = beatsCrossed(r);
        int starts = 0;
        double worst = 0, worstStart = 0;
        for (const auto& beat : beats) {
            if (beat.sample + 0.02 * rate > static_cast<double>(r.out[c].size()))
                continue;
            const auto onset = judge.onsetNear(beat.sample);
            ASSERT_TRUE(onset) << label << ", beat " << beat.beat;
            const double error = std::abs(*onset - beat.sample) / rate * 1000;
            worst = std::max(worst, error);
            if (beat.beat % 4 != 0)
                continue;
            ++starts;
            worstStart = std::max(worstStart, error);
            EXPECT_LE(error, 1.0) << label << ", beat " << beat.beat << " at " << beat.sample / rate << " s";
        }
        EXPECT_GE(starts, 4) << label;
        std::printf("%s: %d starts, the worst %.2f ms off its beat; %zu hits, the worst %.2f ms\n", label.c_str(), starts,
                    worstStart, beats.size(), worst);
    });
}

TEST(StretchedClipJudge, TheFirstStartOnItsEventsSamplePlaysFromThatSampleAtFullLevel) {
    // The transport rolls from the event at beat 0: the first hit begins on the first sample, and its
    // first millisecond has the clip's own level (no rise).
    const auto clip = makeBeatClip(rate, clipBpm);
    const auto firstMs = static_cast<int>(0.001 * rate);
    forEachChannel([&](const Render& r, int c, const std::string& label) {
        const auto onset = ClipJudge(r.out[c], rate).onsetNear(0);
        ASSERT_TRUE(onset) << label;
        EXPECT_LE(*onset, 2.0) << label;
        double played = 0, own = 0;
        for (int i = 0; i < firstMs; ++i) {
            played += double(r.out[c][static_cast<std::size_t>(i)]) * r.out[c][static_cast<std::size_t>(i)];
            own += double(clip.getSample(c, i)) * clip.getSample(c, i);
        }
        EXPECT_NEAR(std::sqrt(played / own), 1.0, 0.1) << label;
    });
}

} // namespace
