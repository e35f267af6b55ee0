// "convolve": the input convolved with the response, sample for sample the direct sum, without latency
// and across the partitions its tail is computed in.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace elem;
using namespace elem::test;

TEST(ConvolveNode, MatchesTheDirectSumForAResponseLongerThanSeveralPartitions) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> response(300), input(1000);
    for (auto& r : response)
        r = uniform(random);
    for (auto& x : input)
        x = uniform(random);

    for (const int block : { 1, 37, 256 }) {
        Runtime<float> runtime(48000, block);
        const float* channels[] = { response.data() };
        runtime.addSharedResource("ir", std::make_shared<AudioBufferResource>(channels, 1, response.size()));
        GraphBuilder g;
        g.root(g.node("convolve", {{"path", "ir"}}, {g.input()}));
        ASSERT_EQ(runtime.applyInstructions(g.batch()), 0);
        const auto out = render(runtime, input.size(), &input, static_cast<std::size_t>(block));
        // A new root plays its first sample at gain 0; from then on every sample is the direct sum,
        // input sample 0 included.
        EXPECT_EQ(out.left[0], 0.0f) << "block " << block;
        for (std::size_t n = 1; n < input.size(); ++n) {
            double expected = 0;
            for (std::size_t k = 0; k < response.size() && k <= n; ++k)
                expected += static_cast<double>(response[k]) * input[n - k];
            ASSERT_NEAR(out.left[n], expected, 1e-4) << "block " << block << ", sample " << n;
        }
    }
}

TEST(ConvolveNode, AnUnknownResponseIsRefusedAndNoneGivesSilence) {
    Runtime<float> runtime(48000, 64);
    GraphBuilder g;
    const NodeId convolve = g.node("convolve", {}, {g.constant(1)});
    g.root(convolve);
    ASSERT_EQ(runtime.applyInstructions(g.batch()), 0);
    EXPECT_EQ(render(runtime, 64).left[63], 0.0f);
    EXPECT_EQ(runtime.applyInstructions(js::parseJSON("[[3," + std::to_string(convolve) + ",\"path\",\"nowhere\"]]").getArray()), 6);
    EXPECT_EQ(runtime.applyInstructions(js::parseJSON("[[3," + std::to_string(convolve) + ",\"path\",1]]").getArray()), 5);
}

} // namespace
