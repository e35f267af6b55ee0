// The audio thread's guarantee: Runtime::process never allocates, frees or locks, over a graph with
// every built-in node type and a host node type, also while another thread changes the graph, its
// properties and its shared resources and collects nodes and events.
//
// The program links the audio-thread counters, which replace the global allocation functions and
// pthread_mutex_lock to count the calls made on a thread marked as the audio thread.

#include "EveryNodeGraph.h"
#include "TestSupport.h"

#include <AudioThreadCounters.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

using namespace elem;
using namespace elem::test;

constexpr double sampleRate = 48000;
constexpr int blockSize = 128;

// A node type of the host's own, as the plug-in registers them.
struct HostNode : GraphNode<float> {
    using GraphNode::GraphNode;
    void process(const BlockContext<float>& context) override {
        for (std::size_t i = 0; i < context.numSamples; ++i)
            context.outputData[0][i] = context.numInputChannels ? context.inputData[0][i] * 0.5f : 0.0f;
    }
};

NodeId hostNodeOf(GraphBuilder& g, NodeId signal, NodeId) {
    return g.node("brisel::host", {}, {signal, g.constant(1), g.constant(0)});
}

void addResource(Runtime<float>& runtime, const std::string& name, float level) {
    std::vector<float> audio(4800, level);
    const float* channels[] = {audio.data(), audio.data()};
    runtime.addSharedResource(name, std::make_shared<AudioBufferResource>(channels, 2, audio.size()));
}

// Renders blocks on a thread marked as the audio thread until stopped, and counts what it allocates,
// frees and locks meanwhile.
class AudioThreadRenderer {
public:
    explicit AudioThreadRenderer(Runtime<float>& runtime)
        : thread([this, &runtime] {
              std::vector<float> in(blockSize, 0.1f), left(blockSize), right(blockSize);
              const float* inputs[] = {in.data()};
              float* outputs[] = {left.data(), right.data()};
              counts = brisel::test::countOnAudioThread([&] {
                  while (!stopped) {
                      runtime.process(inputs, 1, outputs, 2, blockSize);
                      ++blocks;
                      std::this_thread::yield();
                  }
              });
          }) {}

    ~AudioThreadRenderer() {
        if (thread.joinable())
            stop();
    }

    // Forty rounds of changes, and more until the audio thread has played enough blocks among them,
    // however busy the machine.
    bool wantsMoreRounds(int round) const { return round <= 40 || (blocks <= 100 && round <= 4000); }

    brisel::test::AudioThreadCounts stop() {
        stopped = true;
        thread.join();
        EXPECT_GT(blocks, 100);
        return counts;
    }

private:
    std::atomic<bool> stopped{false};
    std::atomic<long> blocks{0};
    brisel::test::AudioThreadCounts counts{};
    std::thread thread;
};

// A runtime with the host node type, the resources the graph plays and the graph of every node type.
void prepare(Runtime<float>& runtime) {
    runtime.registerNodeType("brisel::host", [](NodeId id, double sr, int bs) { return std::make_shared<HostNode>(id, sr, bs); });
    addResource(runtime, "a", 0.5f);
    addResource(runtime, "b", 0.25f);
    GraphBuilder g;
    ASSERT_EQ(runtime.applyInstructions(everyNodeType(g, 0, {hostNodeOf})), 0);
}

TEST(AudioThread, RendersEveryNodeTypeWithoutAllocatingFreeingOrLocking) {
    Runtime<float> runtime(sampleRate, blockSize);
    prepare(runtime);
    ASSERT_TRUE(runtime.gc().empty());

    std::vector<float> in(blockSize * 3, 0.1f), left(in.size()), right(in.size());
    const float* inputs[] = {in.data()};
    float* outputs[] = {left.data(), right.data()};
    const auto counts = brisel::test::countOnAudioThread([&] {
        for (int block = 0; block < 500; ++block)
            runtime.process(inputs, 1, outputs, 2, block % 2 ? in.size() : blockSize - 3);
    });
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.locks, 0);

    int events = 0;
    runtime.processQueuedEvents([&](const std::string&, const js::Value&) { ++events; });
    EXPECT_GT(events, 0);
    EXPECT_NE(left[10], 0.0f);
}

TEST(AudioThread, StaysFreeOfAllocationsWhileTheGraphChangesUnderIt) {
    Runtime<float> runtime(sampleRate, blockSize);
    prepare(runtime);

    AudioThreadRenderer audio(runtime);

    // Each round builds a new graph (new node ids), so the old one fades out and is collected.
    for (int round = 1; audio.wantsMoreRounds(round); ++round) {
        GraphBuilder g(round * 1000);
        ASSERT_EQ(runtime.applyInstructions(everyNodeType(g, round, {hostNodeOf})), 0);
        addResource(runtime, "r" + std::to_string(round), 0.1f);
        runtime.pruneSharedResources();
        runtime.processQueuedEvents([](const std::string&, const js::Value&) {});
        if (round % 3 == 0)
            runtime.reset();
        runtime.gc();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto counts = audio.stop();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.locks, 0);
}

} // namespace

// A new resource with another channel count brings the stretching node a new engine: it is built and
// the old one freed on the thread that sets "path", while the audio thread renders with each in turn.
TEST(AudioThread, TakesResourcesOfOtherChannelCountsWithoutAllocating) {
    Runtime<float> runtime(sampleRate, blockSize);
    addResource(runtime, "b", 0.25f);
    std::vector<float> wave(4800);
    for (std::size_t k = 0; k < wave.size(); ++k)
        wave[k] = 0.4f * static_cast<float>(std::sin(0.05 * static_cast<double>(k)));
    const float* channels[] = {wave.data(), wave.data(), wave.data()};
    runtime.addSharedResource("c", std::make_shared<AudioBufferResource>(channels, 3, wave.size()));
    GraphBuilder g;
    const js::Array on{js::Object{{"time", 0}, {"value", 1}}};
    const NodeId time = g.node("mul", {}, {g.node("phasor", {}, {g.constant(10)}), g.constant(4800)});
    const NodeId node = g.node("mc.sampleseq2", {{"path", "b"}, {"duration", 4800}, {"seq", on}, {"stretch", 1.5}, {"shift", 2}}, {time});
    g.root(node, 0, 0);
    g.root(node, 1, 2);
    ASSERT_EQ(runtime.applyInstructions(g.batch()), 0);

    AudioThreadRenderer audio(runtime);
    const std::string id = std::to_string(node);
    for (int round = 1; audio.wantsMoreRounds(round); ++round) {
        ASSERT_EQ(applyJson(runtime, "[[3," + id + ",\"path\",\"" + (round % 2 ? "c" : "b") + "\"]]"), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto counts = audio.stop();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.locks, 0);
}
