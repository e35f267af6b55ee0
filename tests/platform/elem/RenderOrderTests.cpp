// The render sequence runs the nodes of one type one after another where it can: whatever the order,
// every node renders after its children within the block, and the roots mix into the host's channels
// in their own order.

#include "TestSupport.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace {

using namespace elem;
using namespace elem::test;

constexpr double sampleRate = 48000;
constexpr std::size_t frames = 700;

// Voices of the same node types at different depths, so that a type's nodes become ready at different
// times: voice v is mul(add(x, v), 0.5) for even v and add(mul(x, 0.5), v) for odd v, through a
// one-pole filter (whose state would carry a block rendered out of order into every later sample), on
// channel v % 2.
struct Voice {
    double offset, gain = 0.5, pole = 0.25;
    bool addFirst;
};

NodeId voiceNode(GraphBuilder& g, NodeId x, const Voice& v) {
    const NodeId shaped = v.addFirst
                              ? g.node("mul", {}, {g.node("add", {}, {x, g.constant(v.offset)}), g.constant(v.gain)})
                              : g.node("add", {}, {g.node("mul", {}, {x, g.constant(v.gain)}), g.constant(v.offset)});
    return g.node("pole", {}, {g.constant(v.pole), shaped});
}

std::vector<float> expectedVoice(const std::vector<float>& x, const Voice& v) {
    std::vector<float> y(x.size());
    double state = 0;   // y = x + p y
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float shaped = v.addFirst ? (x[i] + static_cast<float>(v.offset)) * static_cast<float>(v.gain)
                                        : x[i] * static_cast<float>(v.gain) + static_cast<float>(v.offset);
        state = shaped + v.pole * state;
        y[i] = static_cast<float>(state);
    }
    return y;
}

TEST(RenderOrder, EveryVoiceRendersAfterItsChildrenAtEveryBlockSize) {
    std::vector<float> input(frames);
    for (std::size_t i = 0; i < frames; ++i)
        input[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)) + 0.001 * static_cast<double>(i));
    struct Case {
        int blockSize;   // 4096 takes the plan's own order: the grouped one would need too many buffers
        std::size_t hostBlock;
    };
    const Case cases[] = {{16, 16}, {64, 37}, {512, 512}, {4096, 700}};
    std::vector<Voice> voices;
    for (int v = 0; v < 40; ++v)
        voices.push_back({0.1 * v, 0.5, 0.2 + 0.01 * v, v % 2 == 0});
    for (const auto& c : cases) {
        GraphBuilder g;
        const NodeId x = g.input();
        std::vector<NodeId> left, right;
        for (std::size_t v = 0; v < voices.size(); ++v)
            (v % 2 ? right : left).push_back(voiceNode(g, x, voices[v]));
        g.root(g.node("add", {}, left), 0);
        g.root(g.node("add", {}, right), 1);
        Runtime<float> runtime(sampleRate, c.blockSize);
        ASSERT_EQ(runtime.applyInstructions(g.batch()), 0);
        const auto out = render(runtime, frames, &input, c.hostBlock);

        std::vector<double> expected[2] = {std::vector<double>(frames), std::vector<double>(frames)};
        for (std::size_t v = 0; v < voices.size(); ++v) {
            const auto y = expectedVoice(input, voices[v]);
            for (std::size_t i = 0; i < frames; ++i)
                expected[v % 2][i] += y[i];
        }
        for (std::size_t i = 1; i < frames; ++i) {   // a root plays its first sample at gain 0
            ASSERT_NEAR(out.left[i], expected[0][i], 1e-3) << "sample " << i << ", block " << c.blockSize;
            ASSERT_NEAR(out.right[i], expected[1][i], 1e-3) << "sample " << i << ", block " << c.blockSize;
        }
    }
}

// Three roots on one channel, the middle one over the longest branch, so that the last is ready to mix
// before it: the channel is their sum in the order the roots were given, (a + b) + c, whose rounding
// differs from any other order's.
TEST(RenderOrder, RootsMixInTheOrderTheyWereGiven) {
    std::vector<float> input(frames);
    for (std::size_t i = 0; i < frames; ++i)
        input[i] = static_cast<float>(1 + std::sin(0.03 * static_cast<double>(i)));
    struct Case {
        double a, b, c;   // gains of the first, the middle (longest) and the last branch
    };
    const Case cases[] = {{1e8, -1e8, 0.3}, {3e7, -2.9e7, 1.7}, {-5e6, 5e6, -0.01}};
    for (const auto& c : cases) {
        GraphBuilder g;
        const NodeId x = g.node("add", {}, {g.input(), g.constant(0)});
        g.root(g.node("mul", {}, {x, g.constant(c.a)}), 0);
        const NodeId longest = g.node("sub", {}, {g.node("max", {}, {x, g.constant(-10)}), g.constant(0)});
        g.root(g.node("mul", {}, {longest, g.constant(c.b)}), 0);
        g.root(g.node("mul", {}, {x, g.constant(c.c)}), 0);
        Runtime<float> runtime(sampleRate, 64);
        ASSERT_EQ(runtime.applyInstructions(g.batch()), 0);
        const auto out = render(runtime, frames, &input, 64).left;
        std::size_t differing = 0;
        for (std::size_t i = 1; i < frames; ++i) {
            const float a = input[i] * static_cast<float>(c.a), b = input[i] * static_cast<float>(c.b),
                        s = input[i] * static_cast<float>(c.c);
            differing += std::bit_cast<std::uint32_t>(out[i]) != std::bit_cast<std::uint32_t>((a + b) + s);
        }
        EXPECT_EQ(differing, 0u) << "gains " << c.a << ", " << c.b << ", " << c.c;
    }
}

} // namespace
