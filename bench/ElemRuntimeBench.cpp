// Cost of the bare graph runtime: rendering per sample for a 440 Hz cycle, 64 summed cycles through a
// lowpass and a 1,000-node graph at blocks of 64 and 512, and applying a batch of 10,000 nodes.

#include "GraphBuilder.h"

#include "elem/Runtime.h"

#include <benchmark/benchmark.h>

#include <numbers>
#include <vector>

namespace {

using namespace elem;
using elem::test::GraphBuilder;

constexpr double sampleRate = 48000;

// sin(2 pi phasor(f)), as the client's cycle reduces to.
NodeId cycle(GraphBuilder& g, NodeId twoPi, double frequency) {
    return g.node("sin", {}, {g.node("mul", {}, {twoPi, g.node("phasor", {}, {g.constant(frequency)})})});
}

js::Array oneCycle() {
    GraphBuilder g;
    g.root(cycle(g, g.constant(2 * std::numbers::pi), 440));
    return g.batch();
}

js::Array summedCyclesThroughLowpass() {
    GraphBuilder g;
    const NodeId twoPi = g.constant(2 * std::numbers::pi);
    std::vector<NodeId> cycles;
    for (int i = 0; i < 64; ++i)
        cycles.push_back(cycle(g, twoPi, 110 + 7 * i));
    const NodeId sum = g.node("mul", {}, {g.constant(1.0 / 64), g.node("add", {}, cycles)});
    g.root(g.node("svf", {{"mode", "lowpass"}}, {g.constant(1000), g.constant(0.707), sum}));
    return g.batch();
}

// `oscillators` cycles of four nodes each (frequency, phasor, mul, sin) sharing one 2 pi constant, summed
// and scaled into a root: 4 * oscillators + 4 nodes.
js::Array oscillatorBank(int oscillators) {
    GraphBuilder g;
    const NodeId twoPi = g.constant(2 * std::numbers::pi);
    std::vector<NodeId> cycles;
    for (int i = 0; i < oscillators; ++i)
        cycles.push_back(cycle(g, twoPi, 50 + i));
    g.root(g.node("mul", {}, {g.constant(0.001), g.node("add", {}, cycles)}));
    return g.batch();
}

void renderGraph(benchmark::State& state, const js::Array& batch) {
    const int blockSize = static_cast<int>(state.range(0));
    Runtime<float> runtime(sampleRate, blockSize);
    if (runtime.applyInstructions(batch) != 0) {
        state.SkipWithError("batch refused");
        return;
    }
    std::vector<float> left(blockSize), right(blockSize);
    float* outputs[] = {left.data(), right.data()};
    for (auto _ : state) {
        runtime.process(nullptr, 0, outputs, 2, blockSize);
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
    // Samples as a rate, inverted: the time one sample costs.
    state.counters["time/sample"] = benchmark::Counter(static_cast<double>(state.iterations() * blockSize),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Cycle440(benchmark::State& state) {
    renderGraph(state, oneCycle());
}

void SixtyFourCyclesThroughLowpass(benchmark::State& state) {
    renderGraph(state, summedCyclesThroughLowpass());
}

void ThousandNodeGraph(benchmark::State& state) {
    renderGraph(state, oscillatorBank(249));
}

void ApplyBatchOfTenThousandNodes(benchmark::State& state) {
    const js::Array batch = oscillatorBank(2499);
    for (auto _ : state) {
        state.PauseTiming();
        auto runtime = std::make_unique<Runtime<float>>(sampleRate, 512);
        state.ResumeTiming();
        benchmark::DoNotOptimize(runtime->applyInstructions(batch));
        state.PauseTiming();
        runtime.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(Cycle440)->Arg(64)->Arg(512);
BENCHMARK(SixtyFourCyclesThroughLowpass)->Arg(64)->Arg(512);
BENCHMARK(ThousandNodeGraph)->Arg(64)->Arg(512);
BENCHMARK(ApplyBatchOfTenThousandNodes)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
