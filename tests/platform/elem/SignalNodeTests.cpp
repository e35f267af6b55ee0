// Built-in node types that the client graphs do not already cover, each on a small input where the
// expected output can be written down.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>

namespace {

using namespace elem;
using namespace elem::test;

// Each test builds a small graph, applies it as one batch to a Runtime, renders some samples and
// compares them with values worked out by hand, from the C library or by a reference loop. Short
// cases go through expectOutput. Tests that need long signals, reference state or more than one
// output drive a runtime themselves. A root's first sample plays at gain 0, so comparisons with
// computed values start at sample 1, though the node's state has already moved on by then. At 1000
// Hz one sample lasts one millisecond, which keeps periods and fades short enough to write down.
constexpr double sampleRate = 1000;
// The runtime is built for blocks of 16, while expectOutput passes 5 to render. A case longer than
// five samples therefore does not line up with whole blocks, and a node's state has to carry over
// correctly.
constexpr int blockSize = 16;

// Renders the graph that `build` makes (fed with `in` on input channel 0) for as many samples as
// `expected` has, and compares them.
void expectOutput(const std::string& what, const std::function<void(GraphBuilder&)>& build,
                  const std::vector<float>& in, const std::vector<float>& expected,
                  const std::function<void(Runtime<float>&)>& prepare = {}) {
    Runtime<float> runtime(sampleRate, blockSize);
    // Runs before the graph is applied, because a node's "path" names a resource that must be
    // known by then: the sequence test below gets code 6 for an unknown one.
    if (prepare)
        prepare(runtime);
    GraphBuilder g;
    build(g);
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller's
    // remaining cases still run.
    ASSERT_EQ(runtime.applyInstructions(g.batch()), 0) << what;
    // A copy, since the input is made exactly as long as the expected output: a short one such as
    // {1} becomes a single pulse followed by zeros, an empty one becomes silence, and a longer one
    // is cut.
    std::vector<float> input = in;
    input.resize(expected.size(), 0.0f);
    const auto out = render(runtime, expected.size(), &input, 5).left;
    // A root plays its first sample at gain 0, even without a fade.
    EXPECT_EQ(out[0], 0.0f) << what;
    // expected[0] is never compared, so a case needs at least two values to check anything. The
    // first entry only shows what the node would give at full gain. An empty list is not allowed,
    // as out[0] is read above.
    for (std::size_t i = 1; i < expected.size(); ++i)
        EXPECT_NEAR(out[i], expected[i], 1e-6) << what << " at sample " << i;
}

TEST(MathNodes, FoldEveryChildLeftToRight) {
    struct Case {
        const char* type;
        std::vector<double> children;
        float expected;
    };
    // The table fixes the conventions as well as the arithmetic. "le" and "ge" are strict while
    // "leq" and "geq" accept equality, 0.2 does not count as true for "or", "log" is to base ten,
    // and 2.5 rounds up to 3. A division by zero of either sign gives 0 and the fold goes on from
    // there: -6 / 0 / 2 becomes 0 / 2 = 0.
    const Case cases[] = {
        {"add", {1, 2, 3}, 6},     {"sub", {10, 2, 3}, 5}, {"mul", {2, 3, 4}, 24},   {"div", {12, 2, 3}, 2},
        {"mod", {7, 4}, 3},        {"min", {3, 1, 2}, 1},  {"max", {3, 1, 2}, 3},    {"pow", {2, 3}, 8},
        {"le", {1, 2}, 1},         {"le", {2, 2}, 0},      {"leq", {2, 2}, 1},       {"ge", {3, 2}, 1},
        {"geq", {1, 2}, 0},        {"eq", {2, 2}, 1},      {"and", {1, 0}, 0},       {"and", {1, 1}, 1},
        {"or", {0, 1}, 1},         {"or", {0, 0.2}, 0},    {"add", {4}, 4},          {"add", {}, 0},
        {"abs", {-2}, 2},          {"sqrt", {9}, 3},       {"log", {100}, 2},        {"log2", {8}, 3},
        {"ln", {1}, 0},            {"exp", {0}, 1},        {"floor", {1.5}, 1},      {"ceil", {1.5}, 2},
        {"round", {2.5}, 3},       {"tanh", {0}, 0},       {"asinh", {0}, 0},        {"cos", {0}, 1},
        {"div", {5, 0}, 0},        {"div", {0, 0}, 0},     {"div", {-6, 0, 2}, 0},   {"div", {6, -0.0}, 0},
    };
    for (const auto& c : cases) {
        // Capturing by reference is fine here because expectOutput calls the builder before it
        // returns. Three expected values mean that samples 1 and 2 are compared. An empty child
        // list makes a node without inputs, as for "add" giving 0.
        expectOutput(c.type, [&](GraphBuilder& g) {
            std::vector<NodeId> kids;
            for (double v : c.children)
                kids.push_back(g.constant(v));
            g.root(g.node(c.type, {}, kids));
        }, {}, std::vector<float>(3, c.expected));
    }
}

// Children taken up to four a pass: every count of children folds left to right, as the published
// runtime folds them (sub and div tell any other order apart).
TEST(MathNodes, FoldAnyNumberOfChildrenLeftToRight) {
    // The signal stays between 0.5 and 2.5, so it is never a zero divisor, which "div" would turn
    // into 0 instead of a quotient.
    std::vector<float> in(3 * blockSize);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = 1.5f + std::sin(0.3f * static_cast<float>(i));
    // Held as std::string so that the comparison with "sub" below compares text and not pointers.
    for (const std::string type : {"sub", "div"}) {
        // Counts up to 11 cover whole groups of four and every remainder after them, for instance
        // 8 = 4 + 4 and 11 = 4 + 4 + 3.
        for (std::size_t m = 1; m <= 11; ++m) {
            Runtime<float> runtime(sampleRate, blockSize);
            GraphBuilder g;
            std::vector<NodeId> kids;
            // The middle child is the live input and the rest are constants. With m = 5 the
            // children are 0.75, 1.25, input, 2.25 and 2.75, and with m = 1 the input is the only
            // child. A varying signal is thus folded together with steady ones, at a place that
            // moves as m grows.
            for (std::size_t k = 0; k < m; ++k)
                kids.push_back(k == m / 2 ? g.input() : g.constant(0.75 + 0.5 * static_cast<double>(k)));
            g.root(g.node(type, {}, kids));
            ASSERT_EQ(runtime.applyInstructions(g.batch()), 0);
            const auto out = render(runtime, in.size(), &in, blockSize).left;
            for (std::size_t i = 1; i < in.size(); ++i) {   // the root plays sample 0 at gain 0
                auto child = [&](std::size_t k) { return k == m / 2 ? in[i] : static_cast<float>(0.75 + 0.5 * static_cast<double>(k)); };
                // The reference folds in float, in the same order as the node should. That is why
                // the check below can ask for equality: another grouping of the children, or a
                // wider intermediate type, could round differently.
                float expected = child(0);
                for (std::size_t k = 1; k < m; ++k)
                    expected = type == "sub" ? expected - child(k) : expected / child(k);
                ASSERT_EQ(out[i], expected) << type << " of " << m << " children, sample " << i;
            }
        }
    }
}

// sin and cos take a faster form for blocks whose inputs all lie within +-65,536, tanh for blocks of
// finite inputs, and the C library's for any other block: all must give the library's values.
TEST(MathNodes, SineCosineAndTanhFollowTheLibraryOverEveryRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        float scale;          // inputs spread over +-scale, varying from sample to sample
        float last;           // the block's last input
    };
    // Each row aims at one side of a bound. -65536 lies exactly on it and still belongs to the
    // faster form, while 65600 is a single input beyond it in a block otherwise within 100. For
    // tanh the NaN and infinity rows are the ones that leave the faster form.
    const Case cases[] = {
        {"around zero", 1.7f, -0.001f}, {"a few turns", 40.0f, 6.2831853f}, {"thousands", 9000.0f, 4321.5f},
        {"near the bound", 65000.0f, -65536.0f}, {"one input past the bound", 100.0f, 65600.0f},
        {"far past it", 3.0e7f, 1.0e9f}, {"NaN", 2.0f, nan}, {"infinity", 2.0f, -inf},
    };
    for (const std::string type : {"sin", "cos", "tanh"}) {
        for (const auto& c : cases) {
            // Two blocks, so that the second one holds only the spread values. In the rows with an
            // outlier and a small scale, the runtime has to return to the faster form after a
            // block that could not use it.
            std::vector<float> in(blockSize * 2);
            for (std::size_t i = 0; i < in.size(); ++i)
                in[i] = c.scale * std::sin(0.37f * static_cast<float>(i) + 0.2f);
            in[blockSize - 1] = c.last;   // decides the first block's form
            Runtime<float> runtime(sampleRate, blockSize);
            GraphBuilder g;
            // Multiplying by 1 leaves the values alone and makes the tested node an inner one. The
            // next test puts the same kind of node directly under the root.
            g.root(g.node("mul", {}, {g.node(type.c_str(), {}, {g.input()}), g.constant(1)}));
            ASSERT_EQ(runtime.applyInstructions(g.batch()), 0);
            const auto out = render(runtime, in.size(), &in, blockSize).left;
            for (std::size_t i = 1; i < in.size(); ++i) {   // the root plays sample 0 at gain 0
                const float x = in[i];
                const double exact = type == "sin" ? std::sin(double(x)) : type == "cos" ? std::cos(double(x)) : std::tanh(double(x));
                // The sine and cosine of an infinity are NaN, but its tanh is -1 or 1, so the
                // infinity row takes the other branch for tanh. NaN needs a branch of its own
                // because EXPECT_NEAR fails on it even when both sides are NaN.
                if (std::isnan(exact))
                    EXPECT_TRUE(std::isnan(out[i])) << type << ", " << c.what << ", sample " << i;
                else
                    EXPECT_NEAR(out[i], exact, type == "tanh" ? 1.5e-7 : 1.5e-6) << type << ", " << c.what << ", input " << x;
            }
        }
    }
}

// Where a double-precision runtime's sine is exactly 1 or -1, or a tiny value at a zero crossing of one
// turn, this one gives the same, so that floor, ceil and thresholds of a sine agree with it; elsewhere
// it stays within 1e-7 of the exact value.
TEST(MathNodes, SineAndCosineAreExactAtTheirQuarterPeriods) {
    std::vector<float> in{0};   // the root plays sample 0 at gain 0
    // Walks through every float within 3e-4 of three quarter turns. A sine rounds to exactly 1 in
    // float up to about 2.4e-4 from its peak, since 1 - d * d / 2 is then within half a float step
    // of 1, so the sweep covers both sides of that edge. Stepping towards 10 moves upwards for the
    // negative centre too.
    for (const double centre : {std::numbers::pi / 2, 3 * std::numbers::pi / 2, -std::numbers::pi / 2}) {
        float x = static_cast<float>(centre - 3e-4);
        for (; x < centre + 3e-4; x = std::nextafter(x, 10.0f))
            in.push_back(x);
    }
    // The two marks, sweep and quarters, split the one input list into three regions with
    // different rules. Inputs must be appended in this order for the index tests below to hold.
    const std::size_t sweep = in.size();
    for (int k = -4; k <= 4; ++k)
        in.push_back(k * 6.2831855f / 4);   // as 2 pi times a phasor's quarter phases, in float
    const std::size_t quarters = in.size();
    // The slow second sine makes the size of the inputs swell and shrink between 0 and 9000, so
    // small and large arguments are both covered.
    for (int i = 0; i < 20000; ++i)
        in.push_back(9000.0f * std::sin(0.37f * static_cast<float>(i)) * std::sin(0.0011f * static_cast<float>(i)));
    for (const char* type : {"sin", "cos"}) {
        const bool sine = std::string(type) == "sin";
        Runtime<float> runtime(sampleRate, blockSize);
        GraphBuilder g;
        g.root(g.node(type, {}, {g.input()}));
        ASSERT_EQ(runtime.applyInstructions(g.batch()), 0);
        const auto out = render(runtime, in.size(), &in, blockSize).left;
        for (std::size_t i = 1; i < in.size(); ++i) {
            const double x = in[i];
            const double exact = sine ? std::sin(x) : std::cos(x);
            // Only points whose exact value rounds to 1 or -1 must match exactly. The rest of the
            // sweep falls to the 1e-7 check, which includes all of its cosines, as those are near
            // zero at these centres.
            if (i < sweep && std::abs(static_cast<float>(exact)) == 1.0f) {
                EXPECT_EQ(out[i], static_cast<float>(exact)) << type << " at " << in[i];
            } else if (i >= sweep && i < quarters) {
                // Recovers the k that produced the input: the region's first entry gives -4 and
                // its fifth gives 0.
                const int k = static_cast<int>(i - sweep) - 4;
                // The float 6.2831855 is about 1.7e-7 above a full turn, so its own sine is about
                // 1.7e-7, whereas the double product gives about -2.4e-16. EXPECT_FLOAT_EQ allows
                // four float steps at that tiny size, so the output must have nearly this value
                // and this sign, which a plain 1e-7 tolerance would not tell.
                const double held = k * (std::numbers::pi / 2);   // what a double runtime holds
                EXPECT_FLOAT_EQ(out[i], static_cast<float>(sine ? std::sin(held) : std::cos(held))) << type << " of " << k << " quarters";
            } else {
                EXPECT_NEAR(out[i], exact, 1e-7) << type << " at " << in[i];
            }
        }
    }
}

TEST(SourceNodes, ClockRateAndNoise) {
    expectOutput("sr", [](GraphBuilder& g) { g.root(g.node("sr")); }, {}, {1000, 1000});
    expectOutput("time", [](GraphBuilder& g) { g.root(g.node("time")); }, {}, {0, 1, 2, 3, 4, 5, 6, 7});
    // 250 Hz at 1000 Hz moves the phase by 0.25 a sample, so it wraps to 0 on the fourth step and
    // never shows 1.
    expectOutput("phasor", [](GraphBuilder& g) { g.root(g.node("phasor", {}, {g.constant(250)})); }, {},
                 {0, 0.25f, 0.5f, 0.75f, 0, 0.25f});
    // The reset input rises at sample 3 and the phase is 0 in that same sample. It stays high at
    // sample 4 without a second reset, so only the rise counts.
    expectOutput("sphasor", [](GraphBuilder& g) { g.root(g.node("sphasor", {}, {g.constant(250), g.input()})); },
                 {0, 0, 0, 1, 1}, {0, 0.25f, 0.5f, 0, 0.25f, 0.5f});

    // Noise: in 0..1, and the same sequence for the same seed.
    auto noise = [](double seed) {
        // A new runtime for each call, so equal sequences can only come from equal seeds and not
        // from state carried over.
        Runtime<float> runtime(sampleRate, blockSize);
        GraphBuilder g;
        g.root(g.node("rand", {{"seed", seed}}));
        runtime.applyInstructions(g.batch());
        return render(runtime, 256).left;
    };
    const auto a = noise(3), b = noise(3), c = noise(4);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    for (float x : a)
        ASSERT_TRUE(x >= 0 && x < 1) << x;
}

TEST(SourceNodes, BandLimitedOscillatorsSpanTheirRangesAroundTheirCentres) {
    struct Case {
        const char* type;
        float lo, hi;   // the saw and the square span -1..1, the triangle 0..2
    };
    for (const auto& c : {Case{"blepsaw", -1, 1}, Case{"blepsquare", -1, 1}, Case{"bleptriangle", 0, 2}}) {
        const char* type = c.type;
        Runtime<float> runtime(sampleRate, blockSize);
        GraphBuilder g;
        // 10 Hz gives a period of 100 samples, so the 4000 rendered below are 40 whole periods and
        // the mean is not tilted by a partial one.
        g.root(g.node(type, {}, {g.constant(10)}));
        ASSERT_EQ(runtime.applyInstructions(g.batch()), 0);
        const auto out = render(runtime, 4000).left;
        const auto [lo, hi] = std::minmax_element(out.begin(), out.end());
        EXPECT_NEAR(*lo, c.lo, 0.05f) << type;
        EXPECT_NEAR(*hi, c.hi, 0.05f) << type;
        double mean = 0;
        for (float x : out)
            mean += x / out.size();
        EXPECT_NEAR(mean, (c.lo + c.hi) / 2, 0.02) << type;
        // Periodic at 100 samples.
        for (std::size_t i = 3000; i < 3100; ++i)
            ASSERT_NEAR(out[i], out[i + 100], 2e-3) << type << " " << i;
    }
}

TEST(FilterNodes, CoefficientsAreSignals) {
    // Each output is the input plus the pole times the previous output. The impulse at sample 0 is
    // muted by the root, yet its tail of 0.5, 0.25 and 0.125 shows that the filter took it in.
    expectOutput("pole", [](GraphBuilder& g) { g.root(g.node("pole", {}, {g.constant(0.5), g.input()})); },
                 {1, 0, 0, 0}, {1, 0.5f, 0.25f, 0.125f});
    expectOutput("biquad passes with b0 = 1",
                 [](GraphBuilder& g) {
                     g.root(g.node("biquad", {}, {g.constant(1), g.constant(0), g.constant(0), g.constant(0),
                                                  g.constant(0), g.input()}));
                 },
                 {1, 2, 3}, {1, 2, 3});
    // The fourth child is a feedback coefficient that is subtracted: -0.5 gives 0 + 0.5 * 1 = 0.5
    // at sample 1, then 0.25. A change of sign convention would make the tail alternate.
    expectOutput("biquad feedback",
                 [](GraphBuilder& g) {
                     g.root(g.node("biquad", {}, {g.constant(1), g.constant(0), g.constant(0), g.constant(-0.5),
                                                  g.constant(0), g.input()}));
                 },
                 {1, 0, 0}, {1, 0.5f, 0.25f});
    // The envelope follows the size of the input, so -1 lifts it to 1. The first child serves the
    // rise and the second the fall, which then halves at each sample. The pulse sits at sample 1
    // because sample 0 is not compared.
    expectOutput("env follows rises at once with pole 0",
                 [](GraphBuilder& g) { g.root(g.node("env", {}, {g.constant(0), g.constant(0.5), g.input()})); },
                 {0, -1, 0, 0}, {0, 1, 0.5f, 0.25f});
}

// A block whose coefficient holds steady takes a faster path: a change on a block's last sample alone
// must still reach that sample.
TEST(FilterNodes, APoleChangedOnlyOnABlocksLastSampleTakesItThere) {
    Runtime<float> runtime(sampleRate, blockSize);
    GraphBuilder g;
    g.root(g.node("pole", {}, {g.input(), g.constant(1)}));
    ASSERT_EQ(runtime.applyInstructions(g.batch()), 0);
    std::vector<float> pole(8 * blockSize, 0.5f);
    // The last samples of the eight blocks get 0.9, 0.85 and so on down to 0.55, all different
    // from the steady 0.5 and from each other. A value that is missed, or kept from an earlier
    // block, therefore shows up.
    for (std::size_t i = blockSize - 1; i < pole.size(); i += blockSize)
        pole[i] = 0.9f - 0.05f * static_cast<float>(i / blockSize);
    const auto out = render(runtime, pole.size(), &pole, blockSize).left;
    double y = 0;
    for (std::size_t i = 0; i < pole.size(); ++i) {
        // Sample 0 is included although it is not compared, because the filter's state starts with
        // it and each later value depends on the one before.
        y = 1.0 + pole[i] * y;
        if (i > 0)   // a root plays its first sample at gain 0
            EXPECT_NEAR(out[i], y, 1e-6) << "at sample " << i;
    }
}

TEST(FilterNodes, FiltersSettleToTheirDcGain) {
    struct Case {
        const char* what;
        std::function<NodeId(GraphBuilder&, NodeId)> filter;
        float dcGain;
    };
    // A steady input of 1 settles to the gain at zero frequency. Lowpass, notch and allpass pass
    // it, highpass and bandpass remove it, and only the low shelf applies its 6 dB there, a factor
    // of 10^(6 / 20), about 1.995. The high shelf and the peak act elsewhere and leave 1.
    const Case cases[] = {
        {"mm1p lowpass", [](GraphBuilder& g, NodeId x) { return g.node("mm1p", {{"mode", "lowpass"}}, {g.constant(0.01), x}); }, 1},
        {"mm1p highpass", [](GraphBuilder& g, NodeId x) { return g.node("mm1p", {{"mode", "highpass"}}, {g.constant(0.01), x}); }, 0},
        {"svf lowpass", [](GraphBuilder& g, NodeId x) { return g.node("svf", {{"mode", "lowpass"}}, {g.constant(50), g.constant(0.7), x}); }, 1},
        {"svf highpass", [](GraphBuilder& g, NodeId x) { return g.node("svf", {{"mode", "highpass"}}, {g.constant(50), g.constant(0.7), x}); }, 0},
        {"svf bandpass", [](GraphBuilder& g, NodeId x) { return g.node("svf", {{"mode", "bandpass"}}, {g.constant(50), g.constant(0.7), x}); }, 0},
        {"svf notch", [](GraphBuilder& g, NodeId x) { return g.node("svf", {{"mode", "notch"}}, {g.constant(50), g.constant(0.7), x}); }, 1},
        {"svf allpass", [](GraphBuilder& g, NodeId x) { return g.node("svf", {{"mode", "allpass"}}, {g.constant(50), g.constant(0.7), x}); }, 1},
        {"lowshelf +6 dB", [](GraphBuilder& g, NodeId x) { return g.node("svfshelf", {{"mode", "lowshelf"}}, {g.constant(50), g.constant(0.7), g.constant(6), x}); }, std::pow(10.0f, 6.0f / 20)},
        {"highshelf +6 dB", [](GraphBuilder& g, NodeId x) { return g.node("svfshelf", {{"mode", "highshelf"}}, {g.constant(50), g.constant(0.7), g.constant(6), x}); }, 1},
        {"peak +6 dB", [](GraphBuilder& g, NodeId x) { return g.node("svfshelf", {{"mode", "peak"}}, {g.constant(50), g.constant(0.7), g.constant(6), x}); }, 1},
    };
    for (const auto& c : cases) {
        Runtime<float> runtime(sampleRate, blockSize);
        GraphBuilder g;
        g.root(c.filter(g, g.constant(1)));
        ASSERT_EQ(runtime.applyInstructions(g.batch()), 0) << c.what;
        // 2000 samples are two seconds here, and only the last is judged, so the start-up of each
        // filter is left out of account.
        const auto out = render(runtime, 2000).left;
        EXPECT_NEAR(out.back(), c.dcGain, 1e-3) << c.what;
    }
    // With 250 Hz at 1000 Hz the argument is pi / 4, so the expected value is 1.
    expectOutput("prewarp", [](GraphBuilder& g) { g.root(g.node("prewarp", {}, {g.constant(250)})); }, {},
                 {static_cast<float>(std::tan(M_PI * 250 / sampleRate))});
}

// A held cutoff near 20 Hz at a high Q rings for seconds: its coefficients must keep double precision
// (rounded to single, the ringing drifts by 1e-3 of its height).
TEST(FilterNodes, AHeldLowResonantSvfRingsAsTheExactFilterDoes) {
    constexpr double rate = 48000, fc = 20, q = 20;
    Runtime<float> runtime(rate, 64);
    GraphBuilder g;
    g.root(g.node("svf", {{"mode", "bandpass"}}, {g.constant(fc), g.constant(q), g.input()}));
    ASSERT_EQ(runtime.applyInstructions(g.batch()), 0);
    std::vector<float> in(2 * 48000);
    // Driving the filter at its own centre frequency builds the output up to nearly Q times the
    // input, about 20, within the two seconds. A drift of 1e-3 of that height would be 0.02, far
    // outside the 1e-4 allowed below.
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(std::sin(2 * std::numbers::pi * fc * static_cast<double>(i) / rate));
    const auto out = render(runtime, in.size(), &in, 64).left;
    // The reference computes its coefficients and keeps its state in double throughout. Here gain
    // is about 0.00131 and k is 0.05, which puts a1 within 1e-4 of 1, where single precision has
    // few digits left for the difference.
    const double gain = std::tan(std::numbers::pi * fc / rate), k = 1 / q;
    const double a1 = 1 / (1 + gain * (gain + k)), a2 = gain * a1, a3 = gain * a2;
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        // band and low both use the states from the previous sample, so both must be computed
        // before either state is updated on the next line.
        const double v3 = in[i] - s2, band = a1 * s1 + a2 * v3, low = s2 + a2 * s1 + a3 * v3;
        s1 = 2 * band - s1, s2 = 2 * low - s2;
        if (i > 0)   // a root plays its first sample at gain 0
            ASSERT_NEAR(out[i], band, 1e-4) << "at sample " << i;
    }
}

TEST(DelayNodes, DelayByWholeSamples) {
    const std::vector<float> in{1, 2, 3, 4, 5, 6};
    expectOutput("z", [](GraphBuilder& g) { g.root(g.node("z", {}, {g.input()})); }, in, {0, 1, 2, 3, 4, 5});
    expectOutput("sdelay", [](GraphBuilder& g) { g.root(g.node("sdelay", {{"size", 3}}, {g.input()})); }, in,
                 {0, 0, 0, 1, 2, 3});
    // The pulse comes out after 2 samples and half of it goes round again every 2 samples: 1 at
    // sample 2, 0.5 at 4 and 0.25 at 6.
    expectOutput("delay with feedback",
                 [](GraphBuilder& g) {
                     g.root(g.node("delay", {{"size", 8}}, {g.constant(2), g.constant(0.5), g.input()}));
                 },
                 {1}, {0, 0, 1, 0, 0.5f, 0, 0.25f});
    // A delay of 1.5 samples shares the pulse of 2 equally between samples 1 and 2, giving 1 at
    // each.
    expectOutput("fractional delay",
                 [](GraphBuilder& g) {
                     g.root(g.node("delay", {{"size", 8}}, {g.constant(1.5), g.constant(0), g.input()}));
                 },
                 {2}, {0, 1, 1, 0});
}

TEST(SequencingNodes, StepSequences) {
    const std::vector<float> pulses{1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
    // The triggers fall on even samples. Without hold a step sounds only on its trigger, and
    // without loop the sequence is already silent on the trigger that would reach the 7. With
    // hold, in the next case, the final 6 stays on.
    expectOutput("seq without loop falls silent at its last step",
                 [](GraphBuilder& g) {
                     g.root(g.node("seq", {{"seq", js::Array{5, 6, 7}}, {"loop", false}}, {g.input(), g.constant(0)}));
                 },
                 pulses, {5, 0, 6, 0, 0, 0, 0, 0});
    expectOutput("seq without loop holds its last step with hold",
                 [](GraphBuilder& g) {
                     g.root(g.node("seq", {{"seq", js::Array{5, 6}}, {"loop", false}, {"hold", true}}, {g.input(), g.constant(0)}));
                 },
                 pulses, {5, 5, 6, 6, 6, 6, 6, 6});
    expectOutput("seq hold",
                 [](GraphBuilder& g) {
                     g.root(g.node("seq", {{"seq", js::Array{5, 6}}, {"hold", true}}, {g.input(), g.constant(0)}));
                 },
                 pulses, {5, 5, 6, 6, 5, 5});
    expectOutput("seq reset returns to offset",
                 [](GraphBuilder& g) {
                     // The sequence starts at its first step, so sample 2 gives 2, and the offset
                     // comes in with the reset. Without the reset, sample 4 would give 3. With it
                     // the position returns to index 1 and gives 2, then 3, then wraps to 1.
                     const NodeId resetAtFour = g.node("eq", {}, {g.node("time"), g.constant(4)});
                     g.root(g.node("seq", {{"seq", js::Array{1, 2, 3}}, {"offset", 1}}, {g.input(), resetAtFour}));
                 },
                 // the reset comes before the trigger of the same sample
                 pulses, {1, 0, 2, 0, 2, 0, 3, 0, 1, 0});
    expectOutput("seq2 moves on before it reads, shifted by the offset",
                 [](GraphBuilder& g) {
                     // The first trigger moves to step 1, and the offset of 1 makes that index 2,
                     // the value 3. The next goes to 2 + 1, which wraps to index 0 and gives 1,
                     // and the third gives 2.
                     g.root(g.node("seq2", {{"seq", js::Array{1, 2, 3}}, {"offset", 1}}, {g.input(), g.constant(0)}));
                 },
                 pulses, {3, 0, 1, 0, 2, 0});
    expectOutput("sparseq holds the last value at or before the tick",
                 [](GraphBuilder& g) {
                     // The first trigger is tick 0, where no entry applies yet, so the output is
                     // 0. Samples 2 and 4 are ticks 1 and 2 with value 7, and sample 6 is tick 3
                     // with value 8. The loop end of 4 is exclusive.
                     const js::Array seq{js::Object{{"value", 7}, {"tickTime", 1}}, js::Object{{"value", 8}, {"tickTime", 3}}};
                     g.root(g.node("sparseq", {{"seq", seq}, {"loop", js::Array{0, 4}}}, {g.input(), g.constant(0)}));
                 },
                 // the fifth tick loops back to tick 0, before the first entry: the value holds
                 pulses, {0, 0, 7, 7, 7, 7, 8, 8, 8, 8});
}

TEST(SequencingNodes, TimedSequencesFollowTheirTimeInput) {
    // The entries are listed out of time order on purpose of the case: the node must still find
    // time 0 before time 2. Interpolated at time 1, it gives 1 + (3 - 1) * 1 / 2 = 2, and past the
    // last entry the value stays at 3.
    const js::Array seq{js::Object{{"time", 2}, {"value", 3}}, js::Object{{"time", 0}, {"value", 1}}};
    expectOutput("sparseq2 holds", [&](GraphBuilder& g) { g.root(g.node("sparseq2", {{"seq", seq}}, {g.input()})); },
                 {-1, 0, 1, 2, 3}, {0, 1, 1, 3, 3});
    expectOutput("sparseq2 interpolates",
                 [&](GraphBuilder& g) { g.root(g.node("sparseq2", {{"seq", seq}, {"interpolate", 1}}, {g.input()})); },
                 {-1, 0, 1, 2, 3}, {0, 1, 2, 3, 3});
}

TEST(SequencingNodes, CountersAndHolds) {
    // The count starts from 0 on the first high sample, and a low sample sets it back, so the
    // second run of ones starts at 0 again.
    expectOutput("counter", [](GraphBuilder& g) { g.root(g.node("counter", {}, {g.input()})); },
                 {1, 1, 1, 0, 1, 1}, {0, 1, 2, 0, 0, 1});
    // The value is taken on a rise only: time 1 stays through sample 2, where the input is still
    // high, and is replaced by 5 at the next rise.
    expectOutput("latch", [](GraphBuilder& g) { g.root(g.node("latch", {}, {g.input(), g.node("time")})); },
                 {0, 1, 1, 0, 0, 1, 0}, {0, 1, 1, 1, 1, 5, 5});
    expectOutput("accum", [](GraphBuilder& g) { g.root(g.node("accum", {}, {g.input(), g.constant(0)})); },
                 {1, 2, 3}, {1, 3, 6});
    expectOutput("maxhold", [](GraphBuilder& g) { g.root(g.node("maxhold", {{"hold", 2}}, {g.input(), g.constant(0)})); },
                 // a peak holds for two samples counting its own, then the input takes over
                 {1, 3, 2, 1, 0.5f, 0.2f, 0.1f}, {1, 3, 3, 1, 1, 0.2f, 0.2f});
    // The pulse passes for as long as it stays high, here two samples. Its fall ends the passage,
    // so the pulse at sample 3 is blocked.
    expectOutput("once passes one pulse",
                 [](GraphBuilder& g) { g.root(g.node("once", {{"arm", true}}, {g.input()})); },
                 {1, 1, 0, 1, 0}, {1, 1, 0, 0, 0});
    // The output is high for the first half of each interval of 4 samples and low for the second.
    expectOutput("metro", [](GraphBuilder& g) { g.root(g.node("metro", {{"interval", 4}})); }, {},
                 {1, 1, 0, 0, 1, 1, 0, 0});
}

TEST(SampleNodes, PlayResourcesByName) {
    auto withSamples = [](Runtime<float>& runtime) {
        const float data[] = {1, 2, 3, 4};
        const float* channels[] = {data};
        runtime.addSharedResource("s", std::make_shared<AudioBufferResource>(channels, 1, 4));
    };
    // A voice rises towards full level and falls when released, exponentially over 10 ms (10 samples
    // here): k samples after its trigger it plays at rise(k).
    const double c = 1 - std::exp(-1.0 / 10);
    auto rise = [c](int k) { return static_cast<float>(1 - std::pow(1 - c, k)); };
    const auto fall = static_cast<float>(1 - c);
    const std::vector<float> gate{1, 1, 1, 1, 1, 1, 0, 0};
    expectOutput("trigger plays once",
                 [](GraphBuilder& g) { g.root(g.node("sample", {{"path", "s"}}, {g.input(), g.constant(1)})); },
                 {1, 0}, {0, 2 * rise(1), 3 * rise(2), 4 * rise(3), 0, 0}, withSamples);
    // The gate is low at sample 2, but that sample still plays at the risen level. The fall starts
    // with the next one, from rise(2) and not from full level.
    expectOutput("gate releases when the trigger falls",
                 [](GraphBuilder& g) { g.root(g.node("sample", {{"path", "s"}, {"mode", "gate"}}, {g.input(), g.constant(1)})); },
                 {1, 1, 0, 0}, {0, 2 * rise(1), 3 * rise(2), 4 * rise(2) * fall}, withSamples);
    // A stop offset of 1 leaves the last of the four samples out of the loop, so it runs 1, 2, 3,
    // 1 and so on. The level keeps rising across each wrap instead of starting again.
    expectOutput("loop wraps while high",
                 [](GraphBuilder& g) { g.root(g.node("sample", {{"path", "s"}, {"mode", "loop"}, {"stopOffset", 1}}, {g.input(), g.constant(1)})); },
                 gate, {0, 2 * rise(1), 3 * rise(2), 1 * rise(3), 2 * rise(4), 3 * rise(5), 1 * rise(6), 2 * rise(6) * fall}, withSamples);
    // At half speed sample 1 reads position 0.5, halfway between 1 and 2, which gives 1.5.
    expectOutput("rate", [](GraphBuilder& g) { g.root(g.node("sample", {{"path", "s"}}, {g.input(), g.constant(0.5)})); },
                 {1}, {0, 1.5f * rise(1), 2 * rise(2), 2.5f * rise(3)}, withSamples);
    // An input from 0 to 1 spans the table from its first to its last sample: 0.5 lands at
    // position 1.5 and gives 2.5. An input of 2 is held at the end and gives 4.
    expectOutput("table", [](GraphBuilder& g) { g.root(g.node("table", {{"path", "s"}}, {g.input()})); },
                 {0, 0.5f, 1, 2}, {1, 2.5f, 4, 4}, withSamples);
}

TEST(SampleNodes, MultichannelFormsPutChannelKOnOutputK) {
    Runtime<float> runtime(sampleRate, blockSize);
    const float left[] = {1, 2, 3, 4}, right[] = {-1, -2, -3, -4};
    const float* channels[] = {left, right};
    runtime.addSharedResource("st", std::make_shared<AudioBufferResource>(channels, 2, 4));
    GraphBuilder g;
    const NodeId sample = g.node("mc.sample", {{"path", "st"}, {"playbackRate", 2}}, {g.input()});
    g.root(sample, 0, 0);
    g.root(sample, 1, 1);
    ASSERT_EQ(runtime.applyInstructions(g.batch()), 0);
    std::vector<float> trigger{1, 1, 1};
    const auto out = render(runtime, 3, &trigger);
    // A root's first sample plays at gain 0; a voice rises linearly over 4 ms.
    EXPECT_EQ(out.left[0], 0.0f);
    // At rate 2 the second output sample reads position 2, the value 3, and the rise has covered
    // one of its four samples: 3 / 4 = 0.75. One sample later the position is 4, the length of the
    // data.
    EXPECT_FLOAT_EQ(out.left[1], 3.0f / (0.004f * sampleRate));
    EXPECT_FLOAT_EQ(out.right[1], -3.0f / (0.004f * sampleRate));
    EXPECT_EQ(out.left[2], 0.0f);   // past the end

    GraphBuilder t(100);
    const NodeId table = t.node("mc.table", {{"path", "st"}}, {t.constant(1)});
    // The second argument is the runtime's output and the third the node's channel, so the right
    // channel of the table is heard on the left output. Index 1 reads its last value, -4.
    t.root(table, 0, 1);
    ASSERT_EQ(runtime.applyInstructions(t.batch()), 0);
    EXPECT_EQ(render(runtime, 2).left[1], -4.0f);
}

// The published runtime's rendering of sample sequences is checked by the differential test; here the
// property answers and what keeps the node silent.
TEST(SampleSequenceNodes, RefuseBadPropertiesAndStaySilentWithoutDurationOrResource) {
    for (const char* type : {"sampleseq", "mc.sampleseq"}) {
        Runtime<float> runtime(sampleRate, blockSize);
        const float data[] = {0.25f, 0.5f, 0.75f, 1, 1, 1, 1, 1};
        const float* channels[] = {data, data};
        runtime.addSharedResource("s", std::make_shared<AudioBufferResource>(channels, 2, 8));
        GraphBuilder g;
        const js::Array on{js::Object{{"time", 0}, {"value", 1}}};
        // Each of the two nodes lacks exactly one requirement and has its own output, so a sound
        // would show which of them failed. A missing property is not an error: the batch is still
        // accepted with 0.
        const NodeId withoutDuration = g.node(type, {{"path", "s"}, {"seq", on}}, {g.node("time")});
        const NodeId withoutResource = g.node(type, {{"duration", 8}, {"seq", on}}, {g.node("time")});
        g.root(withoutDuration, 0);
        g.root(withoutResource, 1);
        ASSERT_EQ(runtime.applyInstructions(g.batch()), 0) << type;
        const auto silent = render(runtime, 16);
        EXPECT_EQ(silent.left, std::vector<float>(16, 0.0f)) << type;
        EXPECT_EQ(silent.right, std::vector<float>(16, 0.0f)) << type;

        const std::string id = std::to_string(withoutDuration);
        // Each entry is a piece of JSON placed into a set-property instruction. A value of the
        // wrong type or shape gives 5, such as a duration given as text or a step without a value.
        // One of the right type that cannot be used gives 6, such as a duration of 0 or an unknown
        // path.
        for (const auto& [property, code] : std::vector<std::pair<std::string, int>>{
                 {"\"duration\",0", 6}, {"\"duration\",-1", 6}, {"\"duration\",\"8\"", 5}, {"\"seq\",{}", 5},
                 {"\"seq\",[{\"time\":1}]", 5}, {"\"path\",\"nowhere\"", 6}, {"\"path\",1", 5}})
            EXPECT_EQ(applyJson(runtime, "[[3," + id + "," + property + "]]"), code) << type << " " << property;

        // With a duration it plays from the place the time has reached: a fade from the block's start.
        ASSERT_EQ(applyJson(runtime, "[[3," + id + ",\"duration\",64],[5]]"), 0);
        // The node still sounds after the refused values above, so a refused property leaves the
        // earlier path and sequence in force. The fourth sample is the one checked because the
        // fade begins at zero.
        const auto playing = render(runtime, 4, nullptr, 4);
        EXPECT_GT(playing.left[3], 0.0f) << type;
    }
}

// The stretching forms through the real engine: a shift of an octave doubles the frequency, a stretch
// of 2 makes a burst last twice as long, and without either they play what the plain form plays.
TEST(SampleSequenceNodes, StretchingFormsShiftThePitchAndStretchTheTime) {
    constexpr double rate = 48000;
    constexpr std::size_t length = 24000;
    std::vector<float> tone(length), burst(length, 0.0f);
    for (std::size_t k = 0; k < length; ++k) {
        // The main tone has a period of 96 samples, 500 Hz. The weaker, slower sine is too small
        // to remove its zero crossings but makes the signal less regular. The burst is 2000
        // samples long.
        tone[k] = static_cast<float>(0.5 * std::sin(2 * M_PI * static_cast<double>(k) / 96.0) + 0.1 * std::sin(k * 0.0123));
        if (k >= 4000 && k < 6000)
            burst[k] = static_cast<float>(0.5 * std::sin(2 * M_PI * static_cast<double>(k) / 64.0));
    }
    auto renderWith = [&](const std::vector<float>& source, const char* type, js::Object props) {
        Runtime<float> runtime(rate, 512);
        const float* channels[] = {source.data()};
        runtime.addSharedResource("s", std::make_shared<AudioBufferResource>(channels, 1, length));
        GraphBuilder g;
        props.emplace("path", "s");
        props.emplace("duration", static_cast<double>(length));
        props.emplace("seq", js::Array{js::Object{{"time", 0}, {"value", 1}}});
        g.root(g.node(type, std::move(props), {g.node("time")}));
        EXPECT_EQ(runtime.applyInstructions(g.batch()), 0);
        // Longer than the 24000 samples of the source, so that playback stretched by 2 can be
        // followed beyond the point where the plain form ends.
        return render(runtime, 36000).left;
    };
    // Counts changes of sign, two for each cycle: the plain tone gives about 2 * 8000 / 96 = 167
    // over the 8000 samples compared, and an octave up gives about 333.
    auto crossings = [](const std::vector<float>& x, std::size_t from, std::size_t to) {
        int n = 0;
        for (std::size_t t = from + 1; t < to; ++t)
            n += (x[t - 1] < 0) != (x[t] < 0);
        return n;
    };
    // The burst's RMS is about 0.35, so 0.1 separates it from silence. A window that is only
    // partly filled can still count as a full 100 samples, which is one reason for the wide
    // tolerances below.
    auto loudSpan = [](const std::vector<float>& x) {   // samples in 100-sample windows above an RMS of 0.1
        std::size_t loud = 0;
        for (std::size_t t = 0; t + 100 <= x.size(); t += 100) {
            double e = 0;
            for (std::size_t k = t; k < t + 100; ++k)
                e += x[k] * x[k];
            loud += std::sqrt(e / 100) > 0.1 ? 100 : 0;
        }
        return loud;
    };

    const auto plain = renderWith(tone, "sampleseq", {});
    // Exact equality, not closeness: with no stretch and no shift, left out or given as 1 and 0,
    // the result must be sample for sample that of the plain form.
    EXPECT_EQ(renderWith(tone, "sampleseq2", {}), plain);
    EXPECT_EQ(renderWith(tone, "sampleseq2", {{"stretch", 1}, {"shift", 0}}), plain);
    const int octaveUp = crossings(renderWith(tone, "sampleseq2", {{"shift", 12}}), 14000, 22000);
    EXPECT_NEAR(octaveUp, 2 * crossings(plain, 14000, 22000), 20);

    // Stretched, the tone keeps its pitch and plays on steadily, without the dips of a playback that
    // keeps jumping back to where the timeline is.
    const auto slow = renderWith(tone, "sampleseq2", {{"stretch", 2}});
    EXPECT_NEAR(crossings(slow, 14000, 22000), crossings(plain, 14000, 22000), 10);
    for (std::size_t t = 14000; t < 30000; t += 100) {
        double e = 0;
        for (std::size_t k = t; k < t + 100; ++k)
            e += slow[k] * slow[k];
        // The two sines give sqrt(0.5 * 0.5 / 2 + 0.1 * 0.1 / 2), about 0.36. Each window of 100
        // samples holds about one cycle of the tone, so even a short dip would pull one of them
        // out of range.
        ASSERT_NEAR(std::sqrt(e / 100), 0.36, 0.06) << "at sample " << t;
    }

    EXPECT_NEAR(static_cast<double>(loudSpan(renderWith(burst, "sampleseq", {}))), 2000, 200);
    EXPECT_NEAR(static_cast<double>(loudSpan(renderWith(burst, "sampleseq2", {{"stretch", 2}}))), 4000, 400);
    EXPECT_NEAR(static_cast<double>(loudSpan(renderWith(burst, "sampleseq2", {{"stretch", 0.5}}))), 1000, 200);
}

} // namespace

// Every channel of a four-channel sample goes through the engine: each output keeps its own channel's
// tone, stretched and shifted, at the level it has in the sample.
TEST(SampleSequenceNodes, MultichannelStretchingFormStretchesEveryChannel) {
    constexpr double rate = 48000;
    constexpr std::size_t length = 24000, rendered = 36000, channels = 4;
    const double periods[channels] = {120, 80, 60, 48};   // 400, 600, 800 and 1000 Hz
    std::vector<std::vector<float>> data(channels, std::vector<float>(length));
    // Each channel has its own period and starting phase, so channels that were swapped or mixed
    // would show in the crossings or the level.
    for (std::size_t c = 0; c < channels; ++c)
        for (std::size_t k = 0; k < length; ++k)
            data[c][k] = static_cast<float>(0.5 * std::sin(2 * M_PI * static_cast<double>(k) / periods[c] + static_cast<double>(c)));

    struct Case {
        double stretch, shift;
    };
    const Case cases[] = {{2, 0}, {1, 12}, {1.5, -12}, {0.75, 7}};
    for (const auto& c : cases) {
        Runtime<float> runtime(rate, 512);
        const float* pointers[channels] = {data[0].data(), data[1].data(), data[2].data(), data[3].data()};
        runtime.addSharedResource("s", std::make_shared<AudioBufferResource>(pointers, channels, length));
        GraphBuilder g;
        const NodeId node = g.node("mc.sampleseq2", {{"path", "s"}, {"duration", static_cast<double>(length)}, {"stretch", c.stretch},
                                                     {"shift", c.shift}, {"seq", js::Array{js::Object{{"time", 0}, {"value", 1}}}}},
                                   {g.node("time")});
        for (std::size_t k = 0; k < channels; ++k)
            g.root(node, static_cast<int>(k), static_cast<int>(k));
        ASSERT_EQ(runtime.applyInstructions(g.batch()), 0);

        std::vector<std::vector<float>> out(channels, std::vector<float>(rendered));
        const std::vector<float> silence(512, 0.0f);
        // 36000 is not a multiple of 512: the last call renders 160 frames, and the minimum below
        // keeps it from writing past the ends of the output vectors.
        for (std::size_t offset = 0; offset < rendered; offset += 512) {
            const float* in[] = {silence.data()};
            float* outs[channels] = {out[0].data() + offset, out[1].data() + offset, out[2].data() + offset, out[3].data() + offset};
            runtime.process(in, 1, outs, channels, std::min<std::size_t>(512, rendered - offset));
        }

        // Measured well inside the sound: from 0.3 s to the end of the shortest stretched one.
        const std::size_t from = 14000, to = 17500;
        for (std::size_t k = 0; k < channels; ++k) {
            int crossings = 0;
            double energy = 0;
            for (std::size_t t = from; t < to; ++t) {
                crossings += (out[k][t - 1] < 0) != (out[k][t] < 0);
                energy += out[k][t] * out[k][t];
            }
            // The stretch is absent from this formula because it must not change the pitch.
            // Channel 0 has 2 * 3500 / 120, about 58 crossings, doubled to about 117 by a shift of
            // 12 and halved by -12.
            const double expected = 2.0 * static_cast<double>(to - from) / periods[k] * std::exp2(c.shift / 12);
            EXPECT_NEAR(crossings, expected, 0.06 * expected) << "stretch " << c.stretch << " shift " << c.shift << " channel " << k;
            // A sine of height 0.5 has an RMS of 0.5 / sqrt(2), about 0.35, whatever its pitch, so
            // the same level is expected in every case.
            EXPECT_NEAR(std::sqrt(energy / static_cast<double>(to - from)), 0.35, 0.08)
                << "stretch " << c.stretch << " shift " << c.shift << " channel " << k;
        }
    }
}
