// The audio thread's guarantee: Runtime::process never allocates, frees or locks, over a graph with
// every built-in node type and a host node type, also while another thread changes the graph, its
// properties and its shared resources and collects nodes and events.
//
// This program replaces the global allocation functions and pthread_mutex_lock to count the calls
// made on a thread marked as the audio thread.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

namespace {

thread_local bool onAudioThread = false;
std::atomic<long> allocations{0};
std::atomic<long> frees{0};
std::atomic<long> locks{0};

void* allocate(std::size_t n, std::size_t alignment = 0) {
    if (onAudioThread)
        ++allocations;
    void* p = alignment ? std::aligned_alloc(alignment, (n + alignment - 1) / alignment * alignment)
                        : std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void release(void* p) noexcept {
    if (p && onAudioThread)
        ++frees;
    std::free(p);
}

using LockFunction = int (*)(pthread_mutex_t*);
LockFunction realLock = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));

} // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (onAudioThread)
        ++locks;
    return realLock(mutex);
}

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

void registerHostNode(Runtime<float>& runtime) {
    runtime.registerNodeType("brisel::host", [](NodeId id, double sr, int bs) { return std::make_shared<HostNode>(id, sr, bs); });
}

void addResource(Runtime<float>& runtime, const std::string& name, float level) {
    std::vector<float> audio(4800, level);
    const float* channels[] = {audio.data()};
    runtime.addSharedResource(name, std::make_shared<AudioBufferResource>(channels, 1, audio.size()));
}

// Every node type the runtime knows, each with its properties set, summed into one root per channel.
// `variant` changes values so that each build is a different graph.
js::Array everyNodeType(GraphBuilder& g, int variant) {
    const double v = 1 + variant % 7;
    const NodeId x = g.node("in", {{"channel", 0}});
    const NodeId gate = g.node("metro", {{"interval", 5 + v}, {"name", "m"}});
    const NodeId phase = g.node("phasor", {}, {g.constant(110 * v)});
    const NodeId osc = g.node("sin", {}, {g.node("mul", {}, {g.constant(6.283185307179586), phase})});
    std::vector<NodeId> parts{x, osc};

    for (const char* unary : {"sin", "cos", "tan", "tanh", "asinh", "ln", "log", "log2", "exp", "abs", "sqrt",
                              "ceil", "floor", "round"})
        parts.push_back(g.node(unary, {}, {g.node("abs", {}, {osc})}));
    for (const char* binary : {"le", "leq", "ge", "geq", "eq", "and", "or", "pow", "add", "sub", "mul", "div",
                               "mod", "min", "max"})
        parts.push_back(g.node(binary, {}, {osc, g.constant(0.5), x}));

    parts.push_back(g.node("const", {{"value", v}}));
    parts.push_back(g.node("sr"));
    parts.push_back(g.node("time"));
    parts.push_back(g.node("sphasor", {}, {g.constant(3), gate}));
    parts.push_back(g.node("rand", {{"seed", v}}));
    parts.push_back(g.node("z", {}, {osc}));
    parts.push_back(g.node("delay", {{"size", 1000 * v}}, {g.constant(100), g.constant(0.5), osc}));
    parts.push_back(g.node("sdelay", {{"size", 50 * v}}, {osc}));
    parts.push_back(g.node("pole", {}, {g.constant(0.99), osc}));
    parts.push_back(g.node("env", {}, {g.constant(0.9), g.constant(0.99), osc}));
    parts.push_back(g.node("mm1p", {{"mode", "highpass"}}, {g.constant(200), osc}));
    parts.push_back(g.node("prewarp", {}, {g.constant(1000)}));
    parts.push_back(g.node("svf", {{"mode", "bandpass"}}, {g.node("add", {}, {g.constant(500), g.node("mul", {}, {osc, g.constant(200)})}), g.constant(2), x}));
    parts.push_back(g.node("svfshelf", {{"mode", "peak"}}, {g.constant(800), g.constant(1), g.constant(6), osc}));
    parts.push_back(g.node("biquad", {}, {g.constant(0.2), g.constant(0.2), g.constant(0.2), g.constant(-0.1), g.constant(0.05), osc}));
    parts.push_back(g.node("seq", {{"seq", js::Array{1, 2, v}}, {"hold", true}}, {gate, g.constant(0)}));
    parts.push_back(g.node("seq2", {{"seq", js::Array{v, 3}}, {"offset", 1}}, {gate, g.constant(0)}));
    parts.push_back(g.node("sparseq", {{"seq", js::Array{js::Object{{"value", v}, {"tickTime", 2}}}}, {"loop", js::Array{0, 4}}}, {gate, g.constant(0)}));
    parts.push_back(g.node("counter", {}, {gate}));
    parts.push_back(g.node("latch", {}, {gate, osc}));
    parts.push_back(g.node("accum", {}, {osc, gate}));
    parts.push_back(g.node("maxhold", {{"hold", 10}}, {osc, gate}));
    parts.push_back(g.node("once", {{"arm", true}}, {gate}));
    parts.push_back(g.node("sample", {{"path", variant % 2 ? "a" : "b"}, {"mode", "loop"}}, {gate, g.constant(1)}));
    parts.push_back(g.node("table", {{"path", "a"}}, {phase}));
    parts.push_back(g.node("meter", {{"name", "meter"}}, {osc}));
    parts.push_back(g.node("snapshot", {{"name", "snap"}}, {gate, osc}));
    parts.push_back(g.node("scope", {{"name", "scope"}, {"size", 256}}, {osc, x}));
    parts.push_back(g.node("fft", {{"name", "fft"}, {"size", 512}}, {osc}));
    parts.push_back(g.node("capture", {{"name", "capture"}}, {gate, osc}));
    parts.push_back(g.node("tapOut", {{"name", "loop"}}, {g.node("add", {}, {osc, g.node("mul", {}, {g.constant(0.3), g.node("tapIn", {{"name", "loop"}})})})}));
    parts.push_back(g.node("brisel::host", {}, {osc}));

    const NodeId sum = g.node("mul", {}, {g.constant(0.001), g.node("add", {}, parts)});
    g.root(sum, 0);
    g.root(g.node("tanh", {}, {sum}), 1);
    return g.batch();
}

struct Counts {
    long allocations, frees, locks;
};

Counts countOnAudioThread(const std::function<void()>& work) {
    const long a = allocations, f = frees, l = locks;
    onAudioThread = true;
    work();
    onAudioThread = false;
    return {allocations - a, frees - f, locks - l};
}

TEST(AudioThread, RendersEveryNodeTypeWithoutAllocatingFreeingOrLocking) {
    Runtime<float> runtime(sampleRate, blockSize);
    registerHostNode(runtime);
    addResource(runtime, "a", 0.5f);
    addResource(runtime, "b", 0.25f);
    GraphBuilder g;
    ASSERT_EQ(runtime.applyInstructions(everyNodeType(g, 0)), 0);
    ASSERT_TRUE(runtime.gc().empty());

    std::vector<float> in(blockSize * 3, 0.1f), left(in.size()), right(in.size());
    const float* inputs[] = {in.data()};
    float* outputs[] = {left.data(), right.data()};
    const Counts counts = countOnAudioThread([&] {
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
    registerHostNode(runtime);
    addResource(runtime, "a", 0.5f);
    addResource(runtime, "b", 0.25f);
    GraphBuilder first;
    ASSERT_EQ(runtime.applyInstructions(everyNodeType(first, 0)), 0);

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    Counts counts{};
    std::thread audio([&] {
        std::vector<float> in(blockSize, 0.1f), left(blockSize), right(blockSize);
        const float* inputs[] = {in.data()};
        float* outputs[] = {left.data(), right.data()};
        counts = countOnAudioThread([&] {
            while (!stop) {
                runtime.process(inputs, 1, outputs, 2, blockSize);
                ++blocks;
                std::this_thread::yield();
            }
        });
    });

    // Each round builds a new graph (new node ids), so the old one fades out and is collected.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    for (int round = 1; std::chrono::steady_clock::now() < until; ++round) {
        GraphBuilder g(round * 1000);
        ASSERT_EQ(runtime.applyInstructions(everyNodeType(g, round)), 0);
        addResource(runtime, "r" + std::to_string(round), 0.1f);
        runtime.pruneSharedResources();
        runtime.processQueuedEvents([](const std::string&, const js::Value&) {});
        if (round % 3 == 0)
            runtime.reset();
        runtime.gc();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    audio.join();

    EXPECT_GT(blocks, 100);
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.locks, 0);
}

} // namespace
