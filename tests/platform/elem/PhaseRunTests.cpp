// Blocks of phases advancing by a steady step: the same values, bit for bit, as the sum taken sample
// by sample, whatever the block size.

#include "TestSupport.h"

#include "elem/builtins/PhaseRun.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using elem::builtin::advancePhases;

// The sum one sample at a time, wrapped into [0, 1) by subtracting the floor.
std::vector<double> summedPhases(double phase, double step, std::size_t n) {
    std::vector<double> phases(n);
    for (auto& p : phases) {
        p = phase;
        phase += step;
        if (phase >= 1.0 || phase < 0.0)
            phase -= std::floor(phase);
    }
    return phases;
}

TEST(PhaseRun, MatchesTheSampleBySampleSumBitForBit) {
    // The step exactly halfway between two points of the grid of [0.5, 1): rounding to even alternates.
    const double tie = std::round(0.01 * 0x1p53) * 0x1p-53 + 0x1p-54;
    const double steps[] = {440.0 / 48000, 110.77 / 44100, 0.01, 1.0 / 3, 0.5, 0.7, 1.25, tie, tie * 3,
                            0x1p-40, 1e-300, 0.0, -441.0 / 48000, -0.3, 147.0 / 16000};
    const double starts[] = {0.0, 0.999999999, 0.25, 1e-17, 0.123456789};
    const std::size_t blocks[] = {1, 7, 64, 512};
    constexpr std::size_t frames = 24000;
    for (const double step : steps)
        for (const double start : starts) {
            const auto expected = summedPhases(start, step, frames + 1);
            for (const std::size_t block : blocks) {
                std::vector<double> phases(frames + 1);
                double phase = start;
                for (std::size_t done = 0; done < frames; done += block)
                    phase = advancePhases(phase, step, phases.data() + done, std::min(block, frames - done));
                phases[frames] = phase;
                std::size_t wrong = 0;
                for (std::size_t i = 0; i <= frames; ++i)
                    wrong += std::bit_cast<std::uint64_t>(phases[i]) != std::bit_cast<std::uint64_t>(expected[i]);
                EXPECT_EQ(wrong, 0u) << "step " << step << ", from " << start << ", blocks of " << block;
            }
        }
}

TEST(PhaseRun, APhasorGivesTheSampleBySampleSumAtEveryRate) {
    // Slow rates, which take runs, and an audio rate, each from a constant and from a sum with the
    // host's input (zeros), which the render sequence does not know to hold still.
    constexpr double sampleRate = 1000;
    constexpr std::size_t frames = 3000;
    const double rates[] = {0.7, 0.3333, 0.9, 37.1};
    const std::vector<float> zeros(frames, 0.0f);
    for (const double rate : rates)
        for (const bool fromInput : {false, true}) {
            elem::test::GraphBuilder g;
            const auto constant = g.constant(rate);
            g.root(g.node("phasor", {}, {fromInput ? g.node("add", {}, {g.input(), constant}) : constant}));
            elem::Runtime<float> runtime(sampleRate, 64);
            ASSERT_EQ(runtime.applyInstructions(g.batch()), 0);
            const auto out = elem::test::render(runtime, frames, &zeros, 100).left;
            const auto expected = summedPhases(0.0, static_cast<float>(rate) * (1.0 / sampleRate), frames);
            std::size_t wrong = 0;
            for (std::size_t i = 1; i < frames; ++i)   // a root plays its first sample at gain 0
                wrong += out[i] != static_cast<float>(expected[i]);
            EXPECT_EQ(wrong, 0u) << rate << " Hz" << (fromInput ? " from the input" : "");
        }
}

} // namespace
