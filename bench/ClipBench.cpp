// Cost of a stretched clip: "brisel::audio_clip:2" playing a stereo clip at 48 kHz in blocks of 512 at
// a stretch ratio of 0.8 (a clip of 120 BPM at a host tempo of 150) with a shift of 3 semitones.
// `clips/core` is how many such clips one core renders in real time.

#include <plugin-core/nodes/AudioClipNode.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr double rate = 48000;
constexpr int block = 512;

void StretchedStereoClip(benchmark::State& state) {
    std::vector<float> left(rate * 20), right(rate * 20);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = 0.5f * float(std::sin(0.05 * double(i)));
        right[i] = 0.5f * float(std::sin(0.031 * double(i)));
    }
    const float* channels[2] = { left.data(), right.data() };
    elem::SharedResourceMap resources;
    resources.add("clip", std::make_shared<elem::AudioBufferResource>(channels, 2, left.size()));
    brisel::MCAudioClipNode<float> node(1, rate, block);
    node.setProperty("path", elem::js::Value("clip"), resources);
    node.setProperty("seq", elem::js::parseJSON(R"([{"time": 0, "value": 1}])"), resources);
    node.setProperty("shift", elem::js::Value(3), resources);

    std::vector<float> time(block), bpm(block, 150.0f), run(block, 1.0f), outL(block), outR(block);
    const float* inputs[3] = { time.data(), bpm.data(), run.data() };
    float* outputs[2] = { outL.data(), outR.data() };
    elem::BlockContext<float> context;
    context.inputData = inputs;
    context.numInputChannels = 3;
    context.outputData = outputs;
    context.numOutputChannels = 2;
    context.numSamples = block;
    context.active = true;
    double beats = 0;
    for (auto _ : state) {
        std::fill(time.begin(), time.end(), float(beats));
        node.process(context);
        benchmark::DoNotOptimize(outL.data());
        beats = std::fmod(beats + block / rate * 150.0 / 60.0, 40.0);
    }
    state.counters["clips/core"] = benchmark::Counter(double(block) / rate * double(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(StretchedStereoClip);

} // namespace

BENCHMARK_MAIN();
