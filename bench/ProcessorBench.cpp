// Cost of the processor's block call as a host makes it: over the bare runtime (no graph) and over a
// 440 Hz cycle, at host blocks of 64 and 512 samples, with host MIDI in the buffer.

#include "GraphBuilder.h"

#include <plugin-core/core/IntegrationAudioProcessor.h>

#include <benchmark/benchmark.h>

#include <numbers>

namespace {

using elem::test::GraphBuilder;

std::unique_ptr<brisel::IntegrationAudioProcessor> makeProcessor(int blockSize, const std::string& graph) {
    static const juce::TemporaryFile folder;
    brisel::IntegrationAudioProcessor::Configuration configuration;
    configuration.eventBus = std::make_shared<brisel::EventBus>();
    configuration.pluginDataDirectory = folder.getFile();
    configuration.name = "Brisel Plugin Bench";
    configuration.version = "0";
    auto processor = std::make_unique<brisel::IntegrationAudioProcessor>(std::move(configuration));
    processor->prepareToPlay(48000, blockSize);
    if (!graph.empty())
        processor->elemRuntimeApplyInstructions(graph);
    return processor;
}

std::string cycleGraph() {
    GraphBuilder g;
    const auto phase = g.node("phasor", {}, { g.constant(440) });
    g.root(g.node("sin", {}, { g.node("mul", {}, { g.constant(2 * std::numbers::pi), phase }) }));
    return elem::js::serialize(g.batch());
}

void run(benchmark::State& state, const std::string& graph) {
    const int blockSize = static_cast<int>(state.range(0));
    auto processor = makeProcessor(blockSize, graph);
    juce::AudioBuffer<float> audio(2, blockSize);
    juce::MidiBuffer midi, notes;
    notes.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(90)), 0);
    midi.ensureSize(1024);
    for (auto _ : state) {
        midi.clear();
        midi.addEvents(notes, 0, -1, 0);
        processor->processBlock(audio, midi);
        benchmark::DoNotOptimize(audio.getReadPointer(0));
    }
    state.counters["time/sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * blockSize, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    processor->pumpOutgoingEvents();   // drains the notes the block calls queued
}

void BareRuntimeBlockCall(benchmark::State& state) { run(state, {}); }
void CycleBlockCall(benchmark::State& state) { run(state, cycleGraph()); }

BENCHMARK(BareRuntimeBlockCall)->Arg(64)->Arg(512);
BENCHMARK(CycleBlockCall)->Arg(64)->Arg(512);

} // namespace

int main(int argc, char** argv) {
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
