// Graphs as the page builds them: batches produced by the graph client @elemaudio/core itself (run by
// node), applied to the runtime, and the rendered signal checked against what the client's library
// says the graph does.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <numbers>
#include <random>

namespace {

using namespace elem;
using namespace elem::test;

constexpr double sampleRate = 44100;
constexpr int blockSize = 512;

class ClientGraphs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(BRISEL_WEB_DIR) / "node_modules/@elemaudio/core"))
            << "run scripts/setup (npm ci in web/) first";
        const std::string command =
            std::string("node '") + BRISEL_CLIENT_BATCHES_SCRIPT + "' '" + BRISEL_WEB_DIR + "' 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string text;
        char chunk[4096];
        while (std::size_t n = fread(chunk, 1, sizeof chunk, pipe))
            text.append(chunk, n);
        ASSERT_EQ(pclose(pipe), 0) << text;
        graphs = js::parseJSON(text).getObject();
    }

    // The runtime after the graph's first render.
    static void load(Runtime<float>& runtime, const std::string& name, std::size_t render = 0) {
        const auto& batches = graphs.at(name).getArray();
        ASSERT_LT(render, batches.size());
        ASSERT_EQ(runtime.applyInstructions(batches[render].getArray()), 0) << name;
    }

    static const js::Array& batches(const std::string& name) { return graphs.at(name).getArray(); }

    static inline js::Object graphs;
};

std::vector<float> sine(double frequency, std::size_t n) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / sampleRate));
    return x;
}

double rms(const std::vector<float>& x, std::size_t from) {
    double sum = 0;
    for (std::size_t i = from; i < x.size(); ++i)
        sum += double(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(x.size() - from));
}

TEST_F(ClientGraphs, CycleEqualsTheIdealSineOnceTheRootHasFadedIn) {
    Runtime<float> runtime(sampleRate, blockSize);
    load(runtime, "cycle");
    const auto out = render(runtime, static_cast<std::size_t>(sampleRate)).left;
    const auto ideal = sine(440, out.size());
    double worst = 0;
    for (std::size_t i = fadeSamples(sampleRate); i < out.size(); ++i)
        worst = std::max(worst, std::abs(double(out[i]) - ideal[i]));
    EXPECT_LT(worst, 1e-5);
    // During the fade-in the output rises from silence.
    EXPECT_LT(std::abs(out[1]), 0.01f);
}

TEST_F(ClientGraphs, EachOutputChannelHasItsOwnRoot) {
    Runtime<float> runtime(sampleRate, blockSize);
    load(runtime, "stereo");
    const auto out = render(runtime, 4096);
    for (std::size_t i = fadeSamples(sampleRate); i < out.left.size(); ++i)
        ASSERT_NEAR(out.right[i], 0.5f * out.left[i], 1e-6) << i;
}

TEST_F(ClientGraphs, LowpassPassesLowsAndCutsHighs) {
    struct Case {
        double frequency, minDb, maxDb;
    };
    const Case cases[] = {{100, -0.1, 0.1}, {1000, -3.5, -2.5}, {10000, -200, -35}};
    for (const auto& c : cases) {
        Runtime<float> runtime(sampleRate, blockSize);
        load(runtime, "lowpass");
        const auto in = sine(c.frequency, 22050);
        const auto out = render(runtime, in.size(), &in).left;
        const double db = 20 * std::log10(rms(out, 4410) / rms(in, 4410));
        EXPECT_GE(db, c.minDb) << c.frequency << " Hz";
        EXPECT_LE(db, c.maxDb) << c.frequency << " Hz";
    }
}

TEST_F(ClientGraphs, AdsrReachesOneAtTheAttackTimeAndHoldsTheSustainLevel) {
    Runtime<float> runtime(sampleRate, blockSize);
    load(runtime, "adsr");
    // The gate rises once the root has faded in, stays up for 0.5 s, then falls.
    const std::size_t rise = 2048, fall = rise + 22050;
    std::vector<float> gate(fall + 22050, 0.0f);
    std::fill(gate.begin() + rise, gate.begin() + fall, 1.0f);
    const auto out = render(runtime, gate.size(), &gate).left;

    const std::size_t attackEnd = rise + static_cast<std::size_t>(0.01 * sampleRate);
    EXPECT_NEAR(out[attackEnd], 1.0f, 2e-3);
    EXPECT_LE(*std::max_element(out.begin(), out.end()), 1.0f + 1e-6f);
    for (std::size_t i = rise + static_cast<std::size_t>(0.25 * sampleRate); i < fall; ++i)
        ASSERT_NEAR(out[i], 0.5f, 1e-4) << i;
    EXPECT_LT(std::abs(out[fall + static_cast<std::size_t>(0.3 * sampleRate)]), 1e-3f);
}

TEST_F(ClientGraphs, SeqStepsOnEachRisingTrigger) {
    Runtime<float> runtime(sampleRate, blockSize);
    load(runtime, "seq");
    // Pulses of 100 samples every 1000, starting after the fade-in.
    std::vector<float> trigger(2048 + 10 * 1000, 0.0f);
    for (std::size_t p = 0; p < 10; ++p)
        std::fill_n(trigger.begin() + 2048 + p * 1000, 100, 1.0f);
    const auto out = render(runtime, trigger.size(), &trigger).left;
    for (std::size_t p = 0; p < 10; ++p) {
        const std::size_t at = 2048 + p * 1000;
        EXPECT_EQ(out[at + 50], static_cast<float>(1 + p % 4)) << "pulse " << p;
        EXPECT_EQ(out[at + 500], 0.0f) << "between pulses " << p;
    }
}

TEST_F(ClientGraphs, DelayDelaysByItsSampleCountExactly) {
    Runtime<float> runtime(sampleRate, blockSize);
    load(runtime, "delay");
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1, 1);
    std::vector<float> in(8192);
    for (auto& x : in)
        x = noise(random);
    const auto out = render(runtime, in.size(), &in).left;
    for (std::size_t i = fadeSamples(sampleRate) + 37; i < in.size(); ++i)
        ASSERT_EQ(out[i], in[i - 37]) << i;
}

TEST_F(ClientGraphs, AnUnchangedRenderOnlyCommitsAndAChangedOneCrossfades) {
    ASSERT_EQ(js::serialize(batches("rerender")[1]), "[[5]]");

    Runtime<float> runtime(sampleRate, blockSize);
    load(runtime, "rerender", 0);
    render(runtime, 4096);
    load(runtime, "rerender", 1);
    load(runtime, "rerender", 2);
    const auto out = render(runtime, 8192).left;
    // Once the old root has faded out and the new one in, only the new tone remains, started afresh.
    const auto ideal = sine(220, out.size());
    for (std::size_t i = fadeSamples(sampleRate); i < out.size(); ++i)
        ASSERT_NEAR(out[i], ideal[i], 1e-5) << i;
}

TEST_F(ClientGraphs, GcFreesTheNodesOfAFadedOutGraph) {
    Runtime<float> runtime(sampleRate, blockSize);
    load(runtime, "rerender", 0);
    render(runtime, 4096);
    load(runtime, "rerender", 2);
    render(runtime, 4096);

    // What the first render created and the third did not reuse.
    std::set<NodeId> created0, created2;
    for (const auto& i : batches("rerender")[0].getArray())
        if (i.getArray()[0].getNumber() == 0)
            created0.insert(static_cast<NodeId>(i.getArray()[1].getNumber()));
    for (const auto& i : batches("rerender")[2].getArray())
        if (i.getArray()[0].getNumber() == 0)
            created2.insert(static_cast<NodeId>(i.getArray()[1].getNumber()));
    std::set<NodeId> onlyOld;
    for (NodeId id : created0)
        if (!created2.count(id) && !std::count_if(batches("rerender")[2].getArray().begin(),
                                                  batches("rerender")[2].getArray().end(), [&](const js::Value& i) {
                                                      const auto& a = i.getArray();
                                                      return a[0].getNumber() == 2 && a[2].getNumber() == id;
                                                  }))
            onlyOld.insert(id);
    ASSERT_FALSE(onlyOld.empty());

    // A faded-out graph still renders until roots are activated again (as in the published runtime).
    for (int pass = 0; pass < 2; ++pass) {
        for (NodeId id : runtime.gc())
            EXPECT_FALSE(onlyOld.count(id)) << id;
        render(runtime, blockSize);
    }
    js::Value activation;
    for (const auto& i : batches("rerender")[2].getArray())
        if (i.getArray()[0].getNumber() == 4)
            activation = i;
    ASSERT_EQ(runtime.applyInstructions(js::Array{activation, js::Array{js::Value(5.0)}}), 0);

    // The first collection retires the sequence that still holds them; the audio thread moves on.
    std::set<NodeId> freed = runtime.gc();
    render(runtime, blockSize);
    for (NodeId id : runtime.gc())
        freed.insert(id);
    EXPECT_EQ(freed, onlyOld);

    // The new graph still plays.
    const auto out = render(runtime, 1024).left;
    EXPECT_GT(rms(out, 0), 0.5);
}

} // namespace
