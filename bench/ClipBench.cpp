// Cost of a stretched clip: "brisel::audio_clip:2" playing a stereo clip at 48 kHz in blocks of 512 at
// a stretch ratio of 0.8 (a clip of 120 BPM at a host tempo of 150) with a shift of 3 semitones.
// `clips/core` is how many such clips one core renders in real time.
//
// The same clip on "brisel::rt_audio_clip:stretch": `RealtimeClipStartBlock` times only the blocks in
// which a start event falls, where the node primes the engine with the audio before the start, runs off
// its latency and flushes the old position's tail, all inside that block (the worst block of the node);
// `RealtimeClipSteadyBlock` times the blocks between starts.

#include <plugin-core/nodes/AudioClipNode.h>
#include <plugin-core/nodes/RTAudioClipNode.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr double rate = 48000;
constexpr int block = 512;

// Twenty seconds of two sines, under "clip" in the resources.
void addClip(elem::SharedResourceMap& resources) {
    std::vector<float> left(rate * 20), right(rate * 20);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = 0.5f * float(std::sin(0.05 * double(i)));
        right[i] = 0.5f * float(std::sin(0.031 * double(i)));
    }
    const float* channels[2] = { left.data(), right.data() };
    resources.add("clip", std::make_shared<elem::AudioBufferResource>(channels, 2, left.size()));
}

// A block's worth of children and outputs for one node.
struct Block {
    std::vector<float> time = std::vector<float>(block), bpm = std::vector<float>(block, 150.0f), run = std::vector<float>(block, 1.0f);
    std::vector<float> outL = std::vector<float>(block), outR = std::vector<float>(block);
    const float* inputs[3] = { time.data(), bpm.data(), run.data() };
    float* outputs[2] = { outL.data(), outR.data() };
    elem::BlockContext<float> context;
    Block() {
        context.inputData = inputs;
        context.numInputChannels = 3;
        context.outputData = outputs;
        context.numOutputChannels = 2;
        context.numSamples = block;
        context.active = true;
    }
};

void StretchedStereoClip(benchmark::State& state) {
    elem::SharedResourceMap resources;
    addClip(resources);
    brisel::MCAudioClipNode<float> node(1, rate, block);
    node.setProperty("path", elem::js::Value("clip"), resources);
    node.setProperty("seq", elem::js::parseJSON(R"([{"time": 0, "value": 1}])"), resources);
    node.setProperty("shift", elem::js::Value(3), resources);

    Block b;
    double beats = 0;
    for (auto _ : state) {
        std::fill(b.time.begin(), b.time.end(), float(beats));
        node.process(b.context);
        benchmark::DoNotOptimize(b.outL.data());
        beats = std::fmod(beats + block / rate * 150.0 / 60.0, 40.0);
    }
    state.counters["clips/core"] = benchmark::Counter(double(block) / rate * double(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(StretchedStereoClip);

// Runs "brisel::rt_audio_clip:stretch" with a start every half beat (18.75 blocks at 150 BPM) and times
// either the blocks that hold a start or the others.
void realtimeClip(benchmark::State& state, bool startBlocks) {
    elem::SharedResourceMap resources;
    addClip(resources);
    brisel::RTAudioClipNode<float, true> node(1, rate, block);
    constexpr double loopBeats = 32, startEvery = 0.5;
    std::string seq = "[";
    for (double beat = 0; beat < loopBeats; beat += startEvery)
        seq += (beat > 0 ? ", " : "") + std::string(R"({"time": )") + std::to_string(beat) + R"(, "value": 1})";
    node.setProperty("path", elem::js::Value("clip"), resources);
    node.setProperty("seq", elem::js::parseJSON(seq + "]"), resources);
    node.setProperty("shift", elem::js::Value(3), resources);

    Block b;
    const double beatsPerBlock = block / rate * 150.0 / 60.0;
    double beats = 0;
    double worst = 0;
    for (auto _ : state) {
        for (;;) {
            const double end = beats + beatsPerBlock;
            const bool holdsStart = std::floor(end / startEvery) > std::floor(beats / startEvery) || beats == 0;
            std::fill(b.time.begin(), b.time.end(), float(beats));
            const auto started = std::chrono::steady_clock::now();
            node.process(b.context);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            benchmark::DoNotOptimize(b.outL.data());
            beats = end >= loopBeats ? 0 : end;
            if (holdsStart == startBlocks) {
                state.SetIterationTime(seconds);
                worst = std::max(worst, seconds);
                break;
            }
        }
    }
    state.counters["worst_ms"] = worst * 1000.0;
    state.counters["block_ms"] = block / rate * 1000.0;
}

void RealtimeClipStartBlock(benchmark::State& state) { realtimeClip(state, true); }
void RealtimeClipSteadyBlock(benchmark::State& state) { realtimeClip(state, false); }
BENCHMARK(RealtimeClipStartBlock)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RealtimeClipSteadyBlock)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
