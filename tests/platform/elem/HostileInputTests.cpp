// Properties and signals that would make the runtime allocate without bound or convert an out-of-range
// number to an integer.

#include "TestSupport.h"

#include <cmath>
#include <limits>

namespace {

using namespace elem;
using namespace elem::test;

constexpr double sampleRate = 48000;
constexpr int blockSize = 64;
constexpr int invalidValue = static_cast<int>(ReturnCode::InvalidPropertyValue);

std::string delays(int count, double size) {
    std::string json = "[";
    for (int i = 1; i <= count; ++i)
        json += (i > 1 ? "," : "") + std::string("[0,") + std::to_string(i) + ",\"delay\"],[3," + std::to_string(i)
              + ",\"size\"," + std::to_string(size) + "]";
    return json + "]";
}

TEST(NodeMemoryBudget, APropertyThatWouldPassTheBudgetIsRefusedAndAllocatesNothing) {
    Runtime<float> runtime(sampleRate, blockSize);
    EXPECT_EQ(runtime.nodeMemoryLimit(), std::size_t(512) << 20);
    // 50 lines of 2^24 samples would take 3.2 GiB: the budget holds eight of them.
    const auto batch = delays(50, 16777216);
    EXPECT_LT(batch.size(), 3500u);
    EXPECT_EQ(applyJson(runtime, batch), invalidValue);
    EXPECT_EQ(runtime.nodeMemoryUsed(), 8 * (std::size_t(1) << 24) * sizeof(float));
    EXPECT_LE(runtime.nodeMemoryUsed(), runtime.nodeMemoryLimit());
}

TEST(NodeMemoryBudget, BuffersGiveTheirShareBackWhenReplacedOrCollected) {
    Runtime<float> runtime(sampleRate, blockSize);
    runtime.setNodeMemoryLimit(1 << 20);
    ASSERT_EQ(applyJson(runtime, R"([[0,1,"sdelay"],[3,1,"size",200000]])"), 0);
    EXPECT_EQ(runtime.nodeMemoryUsed(), 800000u);
    // A second line of that size would pass the limit; a smaller one fits beside it.
    EXPECT_EQ(applyJson(runtime, R"([[0,2,"delay"],[3,2,"size",200000]])"), invalidValue);
    ASSERT_EQ(applyJson(runtime, R"([[3,2,"size",1000]])"), 0);
    EXPECT_EQ(runtime.nodeMemoryUsed(), 804000u);
    // Scopes and analysis frames count too.
    ASSERT_EQ(applyJson(runtime, R"([[0,3,"scope"],[3,3,"_internal:numChildren",2],[0,4,"fft"],[3,4,"size",2048]])"), 0);
    EXPECT_EQ(runtime.nodeMemoryUsed(), 804000u + 2 * 8191 * sizeof(float) + 2048 * (sizeof(float) + 16));
    EXPECT_EQ(applyJson(runtime, R"([[3,3,"_internal:numChildren",32]])"), invalidValue);

    // Nothing holds the nodes but the table: collected, they give everything back.
    runtime.gc();
    EXPECT_EQ(runtime.nodeMemoryUsed(), 0u);
    EXPECT_EQ(applyJson(runtime, R"([[0,5,"sdelay"],[3,5,"size",200000]])"), 0);
}

TEST(NodeMemoryBudget, EachRuntimeHasItsOwn) {
    Runtime<float> first(sampleRate, blockSize), second(sampleRate, blockSize);
    first.setNodeMemoryLimit(100000);
    EXPECT_EQ(applyJson(first, R"([[0,1,"sdelay"],[3,1,"size",30000]])"), invalidValue);
    EXPECT_EQ(applyJson(second, R"([[0,1,"sdelay"],[3,1,"size",30000]])"), 0);
}

// Numbers that no integer can hold answer "Invalid value" as properties.
TEST(IntegerConversions, OutOfRangePropertiesAreRefused) {
    struct Case {
        const char* batch;
        int code;
    };
    const Case cases[] = {
        {R"([[0,1,"metro"],[3,1,"interval",1e300]])", invalidValue},
        {R"([[0,1,"metro"],[3,1,"interval",1e12]])", 0},
        {R"([[0,1,"scope"],[3,1,"_internal:numChildren",1e300]])", 0},   // clamped to the most channels
        {R"([[0,1,"scope"],[3,1,"_internal:numChildren",-1]])", invalidValue},
        {R"([[0,1,"delay"],[3,1,"size",1e300]])", invalidValue},
        {R"([[0,1,"seq"],[3,1,"offset",1e300]])", invalidValue},
        {R"([[0,1,"root"],[3,1,"channel",1e300]])", invalidValue},
        {R"([[0,1,"in"],[3,1,"channel",1e300]])", invalidValue},
        {R"([[0,1,"rand"],[3,1,"seed",1e300]])", invalidValue},
    };
    for (const auto& c : cases) {
        Runtime<float> runtime(sampleRate, blockSize);
        EXPECT_EQ(applyJson(runtime, c.batch), c.code) << c.batch;
    }
}

// Signals are clamped before they index: a NaN or huge delay length and a huge sample position render
// finite output instead of reading anywhere.
TEST(IntegerConversions, OutOfRangeSignalsAreClamped) {
    struct Case {
        const char* name;
        double a, b;    // the length is their product in single precision, or sqrt(-1) for NaN
        bool longest;   // clamped to the longest length, else to 0
    };
    const Case cases[] = {
        {"NaN", 0, 0, false}, {"infinity", 1e30, 1e30, true}, {"minus infinity", -1e30, 1e30, false}, {"1e30", 1e30, 1, true},
    };
    for (const auto& c : cases) {
        Runtime<float> runtime(sampleRate, blockSize);
        GraphBuilder g;
        const auto length = c.a == 0 && c.b == 0 ? g.node("sqrt", {}, {g.constant(-1)})
                                                 : g.node("mul", {}, {g.constant(c.a), g.constant(c.b)});
        const auto line = g.node("delay", {{"size", 100}}, {length, g.constant(0), g.input()});
        g.root(line);
        ASSERT_EQ(runtime.applyInstructions(g.batch()), 0);
        std::vector<float> input(512);
        for (std::size_t i = 0; i < input.size(); ++i)
            input[i] = static_cast<float>(i + 1);
        const auto out = render(runtime, 512, &input);
        for (std::size_t i = 0; i < 512; ++i)
            ASSERT_TRUE(std::isfinite(out.left[i])) << c.name << " at " << i;
        EXPECT_EQ(out.left[300], c.longest ? input[300 - 100] : input[300]) << c.name;
    }
}

} // namespace
