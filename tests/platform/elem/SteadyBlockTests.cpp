// Nodes whose children each hold one value over a block compute that block once; comparisons tell
// whether their output held still, so that the nodes reading them do too. Either way a block's samples
// are the ones the sample-by-sample loops give.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace elem;
using namespace elem::test;

constexpr double sampleRate = 1000;
constexpr int blockSize = 16;
constexpr std::size_t frames = 100;

std::vector<float> renderGraph(const GraphBuilder& g, const std::vector<float>& input, std::size_t hostBlock) {
    Runtime<float> runtime(sampleRate, blockSize);
    EXPECT_EQ(runtime.applyInstructions(g.batch()), 0);
    return render(runtime, input.size(), &input, hostBlock).left;
}

std::size_t differingSamples(const std::vector<float>& a, const std::vector<float>& b) {
    std::size_t differing = 0;
    for (std::size_t i = 1; i < a.size(); ++i)   // a root plays its first sample at gain 0
        differing += std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i]);
    return differing;
}

TEST(SteadyBlocks, PointwiseNodesGiveTheSameBitsWhetherTheirChildrenHoldStillOrNot) {
    struct Case {
        const char* type;
        std::vector<double> children;
    };
    // Values inside and outside the ranges where sin, cos, tanh and exp take their series forms.
    const Case cases[] = {
        {"add", {0.1, 0.7, -3.3}}, {"sub", {10, 2.9, 3, 7, 1, 0.3}}, {"mul", {0.3, 3.7, -1.1}},
        {"div", {1, 3, 7}},        {"div", {1, 0}},                 {"mod", {7.5, 4}},
        {"min", {3, 1, 2}},        {"max", {3, 1, 2}},              {"pow", {2.2, 3.1}},
        {"le", {1, 2}},            {"geq", {2, 2}},                 {"eq", {0.5, 0.5}},
        {"and", {1, 1}},           {"or", {0, 0.2}},                {"sin", {2.3}},
        {"sin", {1e6}},            {"cos", {-0.7}},                 {"tanh", {0.4}},
        {"tanh", {3.1}},           {"exp", {2.3}},                  {"exp", {10.5}},
        {"exp", {-100}},           {"sqrt", {2}},                   {"ln", {0.3}},
        {"abs", {-2.5}},           {"floor", {-1.5}},
    };
    const std::vector<float> zeros(frames, 0.0f);
    for (const auto& c : cases) {
        // The same values from constants, which hold still, and from sums with the host's input, which
        // the render sequence cannot know to hold still.
        GraphBuilder still, moving;
        std::vector<NodeId> stillChildren, movingChildren;
        for (double v : c.children) {
            stillChildren.push_back(still.constant(v));
            movingChildren.push_back(moving.node("add", {}, {moving.input(), moving.constant(v)}));
        }
        still.root(still.node(c.type, {}, stillChildren));
        moving.root(moving.node(c.type, {}, movingChildren));
        const auto a = renderGraph(still, zeros, 7), b = renderGraph(moving, zeros, 7);
        EXPECT_EQ(differingSamples(a, b), 0u) << c.type << " of " << c.children.size() << " children";
    }
}

TEST(SteadyBlocks, NodesReadingAComparisonFollowItWhereItChangesWithinABlock) {
    // A rising and falling input: the comparison holds still over some blocks and changes within others.
    std::vector<float> input(frames);
    for (std::size_t i = 0; i < frames; ++i)
        input[i] = static_cast<float>(std::sin(0.09 * static_cast<double>(i)));
    struct Case {
        const char* comparison;
        float (*expected)(float);
    };
    const Case cases[] = {
        {"le", [](float x) { return std::exp(3.0f * static_cast<float>(x < 0.5f)) - 1.0f; }},
        {"geq", [](float x) { return std::exp(3.0f * static_cast<float>(x >= -0.25f)) - 1.0f; }},
    };
    for (const auto& c : cases) {
        GraphBuilder g;
        const double threshold = std::string(c.comparison) == "le" ? 0.5 : -0.25;
        const NodeId gate = g.node(c.comparison, {}, {g.input(), g.constant(threshold)});
        const NodeId scaled = g.node("mul", {}, {g.constant(3), gate});
        g.root(g.node("sub", {}, {g.node("exp", {}, {scaled}), g.constant(1)}));
        for (const std::size_t hostBlock : {std::size_t(16), std::size_t(5)}) {
            const auto out = renderGraph(g, input, hostBlock);
            for (std::size_t i = 1; i < frames; ++i)
                EXPECT_NEAR(out[i], c.expected(input[i]), 1e-5) << c.comparison << " at sample " << i << ", blocks of " << hostBlock;
        }
    }
}

// A delay at one length over the block copies whole stretches of its line: every length up to the
// line's size, wrapping or not, gives its recurrence y[n] = w[n - length], w = x + feedback * y.
TEST(SteadyBlocks, ADelayAtOneLengthFollowsItsRecurrenceUpToItsSize) {
    constexpr std::size_t size = 40, longFrames = 6 * size;
    std::vector<float> input(longFrames);
    for (std::size_t i = 0; i < longFrames; ++i)
        input[i] = static_cast<float>(std::sin(0.3 * static_cast<double>(i)) + 0.01 * static_cast<double>(i % 7));
    for (const bool movingFeedback : {false, true}) {
        for (const std::size_t length : {1, 3, 15, 16, 17, 30, 39, 40}) {
            GraphBuilder g;
            const NodeId feedback = movingFeedback ? g.node("mul", {}, {g.constant(0.5), g.input()}) : g.constant(0.9);
            g.root(g.node("delay", {{"size", static_cast<double>(size)}},
                          {g.constant(static_cast<double>(length)), feedback, g.input()}));
            std::vector<float> w(longFrames), expected(longFrames);
            for (std::size_t n = 0; n < longFrames; ++n) {
                expected[n] = n >= length ? w[n - length] : 0.0f;
                w[n] = input[n] + (movingFeedback ? 0.5f * input[n] : 0.9f) * expected[n];
            }
            for (const std::size_t hostBlock : {std::size_t(16), std::size_t(7)}) {
                const auto out = renderGraph(g, input, hostBlock);
                for (std::size_t i = 1; i < longFrames; ++i)
                    ASSERT_NEAR(out[i], expected[i], 1e-4) << "length " << length << (movingFeedback ? ", moving" : "")
                                                           << " feedback, at sample " << i << ", blocks of " << hostBlock;
            }
        }
    }
}

// Blocks of one length in a row leave a constant out once it has filled its buffer; a value set
// between two of them must still reach the next block, also where a host block spans several.
TEST(SteadyBlocks, AConstantTakesAValueSetAfterBlocksThatLeftItOut) {
    struct Case {
        std::size_t hostBlock, blocksBefore;
        double before, after;
    };
    const Case cases[] = {{16, 3, 0.5, -0.75}, {32, 2, 0.0, 1.5}, {16, 5, 2.0, 2.5}, {48, 1, -1.0, 3.0}};
    std::vector<float> input(frames);
    for (std::size_t i = 0; i < frames; ++i)
        input[i] = static_cast<float>(0.5 + std::sin(0.3 * static_cast<double>(i)));
    for (const auto& c : cases) {
        GraphBuilder g;
        const NodeId gain = g.constant(c.before);
        g.root(g.node("mul", {}, {g.input(), gain}));
        Runtime<float> runtime(sampleRate, blockSize);
        ASSERT_EQ(runtime.applyInstructions(g.batch()), 0);
        const std::size_t split = c.hostBlock * c.blocksBefore;
        const std::vector<float> head(input.begin(), input.begin() + split), tail(input.begin() + split, input.end());
        const auto first = render(runtime, head.size(), &head, c.hostBlock).left;
        ASSERT_EQ(runtime.applyInstructions(js::Array{js::Array{3, gain, std::string("value"), c.after}}), 0);
        const auto second = render(runtime, tail.size(), &tail, c.hostBlock).left;
        std::size_t differing = 0;
        for (std::size_t i = 1; i < frames; ++i) {   // a root plays its first sample at gain 0
            const float expected = input[i] * static_cast<float>(i < split ? c.before : c.after);
            const float got = i < split ? first[i] : second[i - split];
            differing += got != expected;   // the host's channel holds 0 where the product was -0
        }
        EXPECT_EQ(differing, 0u) << "host block " << c.hostBlock << ", " << c.before << " then " << c.after;
    }
}

} // namespace
