// Nodes that raise events: what they report, and that only nodes under an active root are asked.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using namespace elem;
using namespace elem::test;

constexpr double sampleRate = 1000;
constexpr int blockSize = 8;

struct Event {
    std::string type;
    js::Value value;
};

std::vector<Event> collect(Runtime<float>& runtime) {
    std::vector<Event> events;
    runtime.processQueuedEvents([&](const std::string& type, const js::Value& value) { events.push_back({type, value}); });
    return events;
}

const js::Value& field(const Event& e, const std::string& key) {
    return e.value.getObject().at(key);
}

TEST(EventNodes, MeterReportsEachBlocksRange) {
    Runtime<float> runtime(sampleRate, blockSize);
    GraphBuilder g;
    g.root(g.node("meter", {{"name", "m"}}, {g.input()}));
    ASSERT_EQ(runtime.applyInstructions(g.batch()), 0);
    std::vector<float> in{0, -2, 1, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
    const auto out = render(runtime, in.size(), &in, blockSize);
    EXPECT_EQ(out.left, in);
    const auto events = collect(runtime);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, "meter");
    EXPECT_EQ(field(events[0], "source"), js::Value("m"));
    EXPECT_EQ(field(events[0], "min"), js::Value(-2.0));
    EXPECT_EQ(field(events[0], "max"), js::Value(1.0));
    EXPECT_EQ(field(events[1], "max"), js::Value(3.0));
    EXPECT_TRUE(collect(runtime).empty());
}

TEST(EventNodes, SnapshotMetroAndCaptureReportWhatTheyHeard) {
    Runtime<float> runtime(sampleRate, blockSize);
    GraphBuilder g;
    const NodeId time = g.node("time");
    const NodeId gate = g.input();
    g.root(g.node("snapshot", {{"name", "s"}}, {g.node("eq", {}, {time, g.constant(5)}), time}));
    g.root(g.node("metro", {{"interval", 10}}), 1);
    g.root(g.node("capture", {{"name", "c"}}, {gate, time}), 2);
    ASSERT_EQ(runtime.applyInstructions(g.batch()), 0);

    std::vector<float> in(32, 0.0f);
    std::fill(in.begin() + 3, in.begin() + 7, 1.0f);   // captures samples 3..6
    render(runtime, in.size(), &in, blockSize);

    std::map<std::string, std::vector<js::Value>> byType;
    for (const auto& e : collect(runtime))
        byType[e.type].push_back(e.value);
    ASSERT_EQ(byType["snapshot"].size(), 1u);
    EXPECT_EQ(byType["snapshot"][0].getObject().at("data"), js::Value(5.0));
    ASSERT_EQ(byType["metro"].size(), 4u);   // rises at 0, 10, 20, 30, each an empty event without a name
    EXPECT_TRUE(byType["metro"][3].getObject().empty());
    ASSERT_EQ(byType["capture"].size(), 1u);
    EXPECT_EQ(byType["capture"][0].getObject().at("data"), js::Value(js::Float32Array{3, 4, 5, 6}));
}

TEST(EventNodes, MultichannelCaptureRecordsEveryChannelAndPassesThemThrough) {
    Runtime<float> runtime(sampleRate, blockSize);
    GraphBuilder g;
    const NodeId time = g.node("time");
    const NodeId capture = g.node("mc.capture", {{"name", "mc"}}, {g.input(), time, g.node("mul", {}, {time, g.constant(-1)})});
    g.root(capture, 0);
    g.root(capture, 1, 1);
    ASSERT_EQ(runtime.applyInstructions(g.batch()), 0);

    std::vector<float> in(32, 0.0f);
    std::fill(in.begin() + 5, in.begin() + 14, 1.0f);   // captures samples 5..13, across a block edge
    const auto out = render(runtime, in.size(), &in, blockSize);
    EXPECT_EQ(out.left[20], 20.0f);
    EXPECT_EQ(out.right[20], -20.0f);

    const auto events = collect(runtime);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, "mc.capture");
    EXPECT_EQ(field(events[0], "source"), js::Value("mc"));
    const auto& data = field(events[0], "data").getArray();
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0], js::Value(js::Float32Array{5, 6, 7, 8, 9, 10, 11, 12, 13}));
    EXPECT_EQ(data[1], js::Value(js::Float32Array{-5, -6, -7, -8, -9, -10, -11, -12, -13}));
}

TEST(EventNodes, ScopeSendsFramesOfItsSizeForEachChannel) {
    Runtime<float> runtime(sampleRate, blockSize);
    GraphBuilder g;
    const NodeId time = g.node("time");
    g.root(g.node("scope", {{"name", "sc"}, {"size", 256}, {"channels", 2}}, {time, g.node("mul", {}, {time, g.constant(-1)})}));
    ASSERT_EQ(runtime.applyInstructions(g.batch()), 0);
    // One frame per collection, once more than a frame waits: after 264 samples, the first frame;
    // after 256 more, the second.
    render(runtime, 264, nullptr, blockSize);
    const auto first = collect(runtime);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(field(first[0], "data").getArray()[0].getFloat32Array().front(), 0.0f);
    render(runtime, 256, nullptr, blockSize);
    const auto events = collect(runtime);
    ASSERT_EQ(events.size(), 1u);
    const auto& data = field(events[0], "data").getArray();
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0].getFloat32Array().front(), 256.0f);
    EXPECT_EQ(data[1].getFloat32Array().back(), -511.0f);
    // Left waiting, only the newest 8,191 samples are kept: the next frame starts there.
    render(runtime, 9000, nullptr, blockSize);
    const auto late = collect(runtime);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(field(late[0], "data").getArray()[0].getFloat32Array().front(), 264.0f + 256 + 9000 - 8191);
}

TEST(EventNodes, FftFindsTheBinOfASine) {
    Runtime<float> runtime(8192, 256);
    GraphBuilder g;
    const NodeId cycle = g.node("sin", {}, {g.node("mul", {}, {g.constant(2 * std::numbers::pi), g.node("phasor", {}, {g.constant(512)})})});
    const NodeId fft = g.node("fft", {{"size", 256}}, {cycle});
    g.root(fft);
    ASSERT_EQ(runtime.applyInstructions(g.batch()), 0);
    EXPECT_EQ(applyJson(runtime, "[[3," + std::to_string(fft) + ",\"size\",100]]"),
              static_cast<int>(ReturnCode::InvalidPropertyValue));
    render(runtime, 512, nullptr, 256);
    const auto events = collect(runtime);
    ASSERT_EQ(events.size(), 1u);   // one frame per collection
    const auto& real = field(events[0], "data").getObject().at("real").getFloat32Array();
    const auto& imag = field(events[0], "data").getObject().at("imag").getFloat32Array();
    ASSERT_EQ(real.size(), 129u);
    std::size_t peak = 0;
    for (std::size_t k = 0; k < real.size(); ++k)
        if (std::hypot(real[k], imag[k]) > std::hypot(real[peak], imag[peak]))
            peak = k;
    EXPECT_EQ(peak, 16u);   // 512 Hz / (8192 Hz / 256)
}

TEST(EventNodes, OnlyNodesUnderActiveRootsAreAsked) {
    Runtime<float> runtime(sampleRate, blockSize);
    GraphBuilder g;
    const NodeId root = g.root(g.node("meter", {}, {g.constant(1)}));
    ASSERT_EQ(runtime.applyInstructions(g.batch()), 0);
    render(runtime, blockSize);
    ASSERT_EQ(applyJson(runtime, R"([[4,[]],[5]])"), 0);
    render(runtime, blockSize);
    EXPECT_TRUE(collect(runtime).empty());
    ASSERT_EQ(applyJson(runtime, "[[4,[" + std::to_string(root) + "]],[5]]"), 0);
    EXPECT_EQ(collect(runtime).size(), 2u);   // what waited meanwhile
}

} // namespace
