// A "sample" voice at a steady rate reads the line between the two samples around each of its
// positions, whatever the rate and the block, up to the end of its sample: a voice that plays a sample
// of ones gives its level, so that the voice over a varying sample must give that level times the line.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

namespace {

using namespace elem;
using namespace elem::test;

constexpr double sampleRate = 48000;

std::vector<float> play(const std::vector<float>& samples, int blockSize, double rate, std::size_t frames) {
    Runtime<float> runtime(sampleRate, blockSize);
    const float* channels[] = {samples.data()};
    runtime.addSharedResource("s", std::make_shared<AudioBufferResource>(channels, 1, samples.size()));
    GraphBuilder g;
    g.root(g.node("sample", {{"path", "s"}, {"mode", "trigger"}}, {g.constant(1), g.constant(rate)}));
    EXPECT_EQ(runtime.applyInstructions(g.batch()), 0);
    return render(runtime, frames, nullptr, static_cast<std::size_t>(blockSize)).left;
}

// The line through the samples at position p: towards silence past the last sample, silence from the end.
double lineAt(const std::vector<float>& d, double p) {
    const auto i = static_cast<std::size_t>(p);
    if (i >= d.size())
        return 0;
    const double a = d[i], b = i + 1 < d.size() ? d[i + 1] : 0.0;
    return a + (p - static_cast<double>(i)) * (b - a);
}

TEST(SampleNodes, AVoiceAtASteadyRateReadsTheLineAroundEachPosition) {
    struct Case {
        double rate;
        int blockSize;
    };
    // Rates on both sides of where a group of eight positions needs more than 16 samples around it
    // (2) or more than 32 (4.2), blocks of whole groups and not, and a voice that stands.
    const Case cases[] = {{0.37, 64}, {0.86, 512}, {1.5, 100}, {1.989, 64}, {2.0, 512}, {3.3, 64},
                          {4.19, 16}, {4.3, 64},   {1.0, 13},  {0.0, 64}};
    const std::size_t length = 3000;
    std::vector<float> samples(length), ones(length + 64, 1.0f);
    for (std::size_t i = 0; i < length; ++i)
        samples[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i)) * std::cos(0.0131 * static_cast<double>(i)));
    for (const auto& c : cases) {
        const std::size_t frames = 4096;
        const auto played = play(samples, c.blockSize, c.rate, frames);
        const auto level = play(ones, c.blockSize, c.rate, frames);
        const double rate = static_cast<float>(c.rate);   // as the graph's signals hold it
        for (std::size_t k = 0; k < frames; ++k) {
            const double expected = lineAt(samples, static_cast<double>(k) * rate) * level[k];
            ASSERT_NEAR(played[k], expected, 1e-5) << "rate " << c.rate << ", block " << c.blockSize << ", sample " << k;
        }
    }
}

} // namespace
