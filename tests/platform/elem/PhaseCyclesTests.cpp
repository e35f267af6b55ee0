// Steady phasors at audio rates a cycle at a time: the phase they carry is the sum taken sample by
// sample, bit for bit, and their samples are the floats of that sum, whatever the blocks, restarts and
// changes of step; a phasor and a saw that leave and rejoin a steady rate go on from the same sum.

#include "TestSupport.h"

#include "elem/builtins/PhaseCycles.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using elem::builtin::PhaseCycles;

struct Phases {
    static constexpr double edge = 0;
    float operator()(double p) const { return static_cast<float>(p); }
    float inner(double p) const { return static_cast<float>(p); }
};

// The sum one sample at a time, wrapped into [0, 1) by subtracting the floor, from `phase`, with the
// step of each sample; answers the phase after the last.
double sum(double phase, const std::vector<double>& steps, std::vector<float>& out) {
    out.resize(steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        out[i] = static_cast<float>(phase);
        phase += steps[i];
        if (phase >= 1.0 || phase < 0.0)
            phase -= std::floor(phase);
    }
    return phase;
}

std::size_t farApart(const std::vector<float>& a, const std::vector<float>& b) {
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        wrong += a[i] != b[i];
    return wrong;
}

TEST(PhaseCycles, CarryTheSampleBySampleSumThroughBlocksRestartsAndNewSteps) {
    // Steps whose grid in a binade puts them halfway between two points (rounding to even then
    // alternates), steps whose sums land on binade edges and on the wrap, the slowest and near the
    // fastest, and audio rates; each held for a stretch, then the next.
    const double tie = std::round(0.01 * 0x1p53) * 0x1p-53 + 0x1p-54;
    const double steps[] = {440.0 / 48000, 110.77 / 44100, tie, tie * 3, 1.0 / 64, 0.125, 0x1p-10, 0.2499,
                            3001.0 / 48000, 147.0 / 16000, 929.0 / 48000, 1.0 / 3 / 16};
    const double starts[] = {0.0, 0.999999999, 0.5, 1e-17, 0.123456789};
    const std::size_t blocks[] = {1, 7, 64, 512};
    constexpr std::size_t stretch = 5000;
    for (const double start : starts)
        for (const std::size_t block : blocks) {
            PhaseCycles cycles;
            cycles.start(start, steps[0]);
            double expected = start;
            std::size_t stretchIndex = 0;
            for (const double step : steps) {
                std::vector<float> want, got(stretch);
                expected = sum(expected, std::vector<double>(stretch, step), want);
                for (std::size_t done = 0; done < stretch; done += block) {
                    cycles.render(step, got.data() + done, std::min(block, stretch - done), Phases{});
                    if (done % (block * 5) == block * 3)   // now and then from the phase it answers
                        cycles.start(cycles.phase(), step);
                }
                EXPECT_EQ(farApart(got, want), 0u) << "step " << step << " from " << start << ", blocks of " << block;
                EXPECT_EQ(std::bit_cast<std::uint64_t>(cycles.phase()), std::bit_cast<std::uint64_t>(expected))
                    << "stretch " << stretchIndex << ", step " << step << " from " << start << ", blocks of " << block;
                ++stretchIndex;
            }
        }
}

TEST(PhaseCycles, APhasorAndASawLeavingAndRejoiningASteadyRateGoOnFromTheSum) {
    // The rate from the host's input: steady at an audio rate, then moving, then steady at another
    // rate from the middle of a block, then slow, then an audio rate again.
    constexpr double sampleRate = 48000;
    constexpr std::size_t frames = 12000;
    std::vector<float> rate(frames);
    for (std::size_t i = 0; i < frames; ++i)
        rate[i] = i < 3000 ? 440.0f : i < 4000 ? 300.0f + 0.25f * static_cast<float>(i % 700) : i < 7037 ? 1234.5f
                : i < 9000 ? 7.0f : 3001.0f;
    std::vector<double> steps(frames);
    for (std::size_t i = 0; i < frames; ++i)
        steps[i] = static_cast<double>(rate[i]) * (1.0 / sampleRate);
    std::vector<float> phases;
    sum(0.0, steps, phases);
    for (const char* type : {"phasor", "blepsaw"}) {
        elem::test::GraphBuilder g;
        g.root(g.node(type, {}, {g.input()}));
        elem::Runtime<float> runtime(sampleRate, 64);
        ASSERT_EQ(runtime.applyInstructions(g.batch()), 0);
        const auto out = elem::test::render(runtime, frames, &rate, 64).left;
        std::size_t wrong = 0;
        for (std::size_t i = 1; i < frames; ++i) {   // a root plays its first sample at gain 0
            // The saw's wrap follows the phase's: 2 t - 1 but within a step of a jump.
            const double t = phases[i], dt = steps[i];
            const bool nearJump = t < dt || t > 1.0 - dt;
            const double want = type[0] == 'p' ? t : nearJump ? out[i] : 2.0 * t - 1.0;
            wrong += std::abs(out[i] - want) > 2.5e-7;
        }
        EXPECT_EQ(wrong, 0u) << type;
    }
}

} // namespace
