// The clip judge on the beat clip, as made and with the faults it is there to find put in by hand: a
// late hit, a slow rise, a cut to silence, a step.

#include "ClipJudge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace {

using brisel::test::ClipJudge;
using brisel::test::makeBeatClip;

constexpr double rate = 48000;
constexpr double bpm = 120;
constexpr long beat = 24000;

// A change made to every channel of the clip, and what the judge must then say: where beat 2's hit now
// begins (and every later one, where the change moves the rest), the clicks (within 2 samples) and the
// dropouts.
struct Fault {
    std::string name;
    std::function<void(float*, long)> apply;
    double onsetAfterBeat;   // samples
    double onsetTolerance;
    bool movesTheRest;
    std::vector<long> clicks;
    std::vector<ClipJudge::Run> dropouts;
};

TEST(ClipJudge, FindsEachHitOnItsBeatAndTheFaultsPutIntoTheBeatClip) {
    // Beats fall on the bed's zero crossings: silence that begins or ends there is no step.
    const auto late = [](float* x, long n) {
        std::copy_backward(x + 2 * beat, x + n - 300, x + n);
        std::fill(x + 2 * beat, x + 2 * beat + 300, 0.0f);
    };
    const auto ramp = [](long length) {
        return [length](float* x, long) {
            for (long i = 0; i < length; ++i)
                x[2 * beat + i] *= static_cast<float>(i) / length;
        };
    };
    const auto silence = [](long from, long to) { return [=](float* x, long) { std::fill(x + from, x + to, 0.0f); }; };
    const Fault faults[] = {
        { "none", [](float*, long) {}, 0, 0, false, {}, {} },
        { "late by 300 samples", late, 300, 0, true, {}, { { 2 * beat, 300 } } },
        { "a 50-sample ramp on the hit", ramp(50), 0, 24, false, {}, {} },
        { "a 10 ms rise on the hit", ramp(480), 66, 18, false, {}, {} },
        { "cut to silence for 5 ms before the beat", silence(2 * beat - 2000, 2 * beat - 1760), 0, 0, false,
          { 2 * beat - 2000, 2 * beat - 1760 }, { { 2 * beat - 2000, 240 } } },
        { "cut inside the hit", silence(2 * beat + 102, 2 * beat + 480), 0, 0, false, { 2 * beat + 102 }, { { 2 * beat + 102, 378 } } },
    };
    for (const auto& fault : faults) {
        auto clip = makeBeatClip(rate, bpm);
        ASSERT_EQ(clip.getNumSamples(), 4 * beat);
        for (int c = 0; c < clip.getNumChannels(); ++c) {
            float* x = clip.getWritePointer(c);
            fault.apply(x, clip.getNumSamples());
            const ClipJudge judge({ x, static_cast<size_t>(clip.getNumSamples()) }, rate);
            const auto label = fault.name + ", channel " + std::to_string(c);
            for (long k = 1; k < 4; ++k) {
                const auto onset = judge.onsetNear(static_cast<double>(k * beat));
                ASSERT_TRUE(onset.has_value()) << label << ", beat " << k;
                const bool moved = k == 2 || (k > 2 && fault.movesTheRest);
                EXPECT_NEAR(*onset - k * beat, moved ? fault.onsetAfterBeat : 0, moved ? fault.onsetTolerance : 0) << label << ", beat " << k;
            }
            const auto clicks = judge.clicks(1, clip.getNumSamples());
            ASSERT_EQ(clicks.size(), fault.clicks.size()) << label << (clicks.empty() ? "" : ", first at " + std::to_string(clicks[0]));
            for (size_t i = 0; i < clicks.size(); ++i)
                EXPECT_NEAR(clicks[i], fault.clicks[i], 2) << label;
            const auto dropouts = judge.dropouts(0, clip.getNumSamples());
            ASSERT_EQ(dropouts.size(), fault.dropouts.size()) << label;
            for (size_t i = 0; i < dropouts.size(); ++i) {
                EXPECT_NEAR(dropouts[i].start, fault.dropouts[i].start, 1) << label;
                EXPECT_NEAR(dropouts[i].length, fault.dropouts[i].length, 2) << label;
            }
        }
    }
    // A window without a hit has no onset: only the bed.
    const auto clip = makeBeatClip(rate, bpm);
    const ClipJudge judge({ clip.getReadPointer(0), static_cast<size_t>(clip.getNumSamples()) }, rate);
    EXPECT_FALSE(judge.onsetNear(beat / 2.0).has_value());
}

} // namespace
