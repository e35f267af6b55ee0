// The band-limited saw at a steady frequency forms its shape in single precision: it stays within a
// few tenths of a millionth of the double form summed sample by sample, near its jumps too.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using namespace elem;
using namespace elem::test;

// The saw in double precision, the phase summed each sample and wrapped by subtracting the floor.
std::vector<double> doubleSaw(double hz, double sampleRate, std::size_t frames) {
    const double step = static_cast<double>(static_cast<float>(hz)) * (1.0 / sampleRate);
    const double dt = std::min(std::abs(step), 0.5), perDt = 1.0 / dt;
    std::vector<double> out(frames);
    double phase = 0;
    for (auto& y : out) {
        const double a = phase * perDt, b = (phase - 1.0) * perDt;
        const double blep = phase < dt ? a + a - a * a - 1.0 : phase > 1.0 - dt ? b * b + b + b + 1.0 : 0.0;
        y = 2.0 * phase - 1.0 - blep;
        phase += step;
        if (phase >= 1.0 || phase < 0.0)
            phase -= std::floor(phase);
    }
    return out;
}

TEST(BlepOscillators, ASteadySawKeepsToItsDoubleFormNearItsJumpsToo) {
    constexpr double sampleRate = 48000;
    constexpr std::size_t frames = 24000;
    const double frequencies[] = {1.3, 20, 110.77, 440, 5000.5, 23000};
    const std::vector<float> zeros(frames, 0.0f);
    for (const double hz : frequencies) {
        GraphBuilder g;
        g.root(g.node("blepsaw", {}, {g.constant(hz)}));
        Runtime<float> runtime(sampleRate, 64);
        ASSERT_EQ(runtime.applyInstructions(g.batch()), 0);
        const auto out = render(runtime, frames, &zeros, 100).left;
        const auto expected = doubleSaw(hz, sampleRate, frames);
        double worst = 0;
        for (std::size_t i = 1; i < frames; ++i)   // a root plays its first sample at gain 0
            worst = std::max(worst, std::abs(out[i] - expected[i]));
        EXPECT_LT(worst, 3e-7) << hz << " Hz";
    }
}

} // namespace
