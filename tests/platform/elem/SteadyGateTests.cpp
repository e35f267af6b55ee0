// A counter and a one-pole filter on a gate that holds one value over some blocks (a counter then
// counts or zeros it at once, a pole over such an input takes its closed form) and changes within
// others: they give what they give sample by sample.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

namespace {

using namespace elem;
using namespace elem::test;

constexpr double sampleRate = 1000;
constexpr int blockSize = 16;

// The input of each block: its first value and how far it moves a sample. A gate of x < 0.5 holds
// over some blocks (where x stays on one side, moving or not) and changes within the others.
struct InputBlock {
    float first, slope;
};
const InputBlock inputBlocks[] = {{0.1f, 0.01f}, {0.7f, 0.0f},   {0.3f, 0.03f}, {0.2f, 0.0f},  {0.25f, 0.0f},
                                  {0.6f, 0.02f}, {0.9f, -0.05f}, {0.4f, 0.0f},  {0.45f, 0.01f}, {0.8f, 0.0f}};

float gateOf(float x) {
    return x < 0.5f ? 1.0f : 0.0f;
}

struct GateCase {
    const char* what;
    std::function<NodeId(GraphBuilder&, NodeId x, NodeId gate)> build;
    std::function<std::vector<double>(const std::vector<float>& x)> expected;
    double tolerance;
};

const GateCase gateCases[] = {
    {"a counter of the gate",
     [](GraphBuilder& g, NodeId, NodeId gate) { return g.node("counter", {}, {gate}); },
     [](const std::vector<float>& x) {
         std::vector<double> out;
         double count = 0;
         for (float v : x) {
             count = gateOf(v) > 0 ? count : 0;
             out.push_back(count);
             count = gateOf(v) > 0 ? count + 1 : 0;
         }
         return out;
     },
     0},
    // A pole that the gate switches between 0.9 and 0.6 over an input of 0 or 2, as an envelope's
    // smoothing switches between its stages.
    {"a pole over the gate",
     [](GraphBuilder& g, NodeId, NodeId gate) {
         const NodeId p = g.node("add", {}, {g.constant(0.6), g.node("mul", {}, {g.constant(0.3), gate})});
         return g.node("pole", {}, {p, g.node("mul", {}, {g.constant(2), g.node("sub", {}, {g.constant(1), gate})})});
     },
     [](const std::vector<float>& x) {
         std::vector<double> out;
         double y = 0;
         for (float v : x) {
             const float gate = gateOf(v);
             y = 2.0f * (1.0f - gate) + (0.6f + 0.3f * gate) * y;
             out.push_back(y);
         }
         return out;
     },
     1e-5},
};

TEST(SteadyBlocks, ACounterAndAPoleFollowAGateThatHoldsOverSomeBlocks) {
    std::vector<float> input;
    for (const auto& block : inputBlocks)
        for (int i = 0; i < blockSize; ++i)
            input.push_back(block.first + block.slope * static_cast<float>(i));
    for (const auto& c : gateCases) {
        Runtime<float> runtime(sampleRate, blockSize);
        GraphBuilder g;
        const NodeId x = g.input();
        g.root(c.build(g, x, g.node("le", {}, {x, g.constant(0.5)})));
        ASSERT_EQ(runtime.applyInstructions(g.batch()), 0) << c.what;
        const auto out = render(runtime, input.size(), &input, blockSize).left;
        const auto expected = c.expected(input);
        EXPECT_EQ(out[0], 0.0f) << c.what;   // a root's first sample plays at gain 0
        for (std::size_t i = 1; i < input.size(); ++i)
            ASSERT_NEAR(out[i], expected[i], c.tolerance) << c.what << ", sample " << i;
    }
}

TEST(SteadyBlocks, ACounterOnAHeldGateCountsEverySamplePastWhereSinglePrecisionHoldsCounts) {
    // Blocks of an odd length, so that counts at the blocks' starts are not whole in single precision
    // past 2^24: each sample is its count since the gate rose, rounded once.
    constexpr int oddBlock = 509;
    constexpr std::size_t exactUpTo = std::size_t(1) << 24, frames = exactUpTo + 3000;
    Runtime<float> runtime(sampleRate, oddBlock);
    GraphBuilder g;
    g.root(g.node("counter", {}, {g.constant(1)}));
    ASSERT_EQ(runtime.applyInstructions(g.batch()), 0);
    std::vector<float> left(oddBlock), right(oddBlock);
    float* outs[] = {left.data(), right.data()};
    for (std::size_t done = 0; done < frames; done += oddBlock) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        runtime.process(nullptr, 0, outs, 2, oddBlock);
        if (done + oddBlock < exactUpTo - 2000)
            continue;
        for (std::size_t i = 0; i < static_cast<std::size_t>(oddBlock); ++i)
            ASSERT_EQ(left[i], static_cast<float>(static_cast<double>(done + i))) << "sample " << done + i;
    }
}

} // namespace
