// Cost of one sampler voice: a "brisel::multisample" node at 48 kHz in blocks of 512 playing a stereo
// sound transposed a fifth up (a rate of about 1.5, so every sample is interpolated), in gate mode, a new
// note every eighth block (both of its voices sound while one fades out and the next fades in).
// `voices/core` is how many such nodes one core renders in real time.

#include <plugin-core/core/PluginBlockContext.h>
#include <plugin-core/nodes/MultiSampleNode.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr double rate = 48000;
constexpr int block = 512;

void SamplerVoice(benchmark::State& state) {
    std::vector<float> left(rate * 10), right(rate * 10);
    for (std::size_t i = 0; i < left.size(); ++i) {
        const double decay = std::exp(-double(i) / rate);
        left[i] = float(decay * std::sin(0.034 * double(i)));
        right[i] = float(decay * std::sin(0.051 * double(i)));
    }
    const float* channels[2] = { left.data(), right.data() };
    elem::SharedResourceMap resources;
    resources.add("tone", std::make_shared<elem::AudioBufferResource>(channels, 2, left.size()));
    brisel::MultiSampleNode<float> node(1, rate, block);
    node.setProperty("path", elem::js::Value("tone"), resources);
    node.setProperty("mode", elem::js::Value("gate"), resources);
    node.setProperty("totalVoices", elem::js::Value(1), resources);

    std::vector<std::vector<float>> out(4, std::vector<float>(block));
    float* outputs[4] = { out[0].data(), out[1].data(), out[2].data(), out[3].data() };
    elem::BlockContext<float> context;
    context.outputData = outputs;
    context.numOutputChannels = 4;
    context.numSamples = block;
    context.active = true;
    const brisel::MidiEvent retrigger[2] = { { { 0x80, 67, 0 }, 100 }, { { 0x90, 67, 90 }, 101 } };
    std::size_t blocks = 0;
    for (auto _ : state) {
        brisel::PluginBlockContext host;
        const bool newNote = blocks++ % 8 == 0;
        host.midi = brisel::MidiBufferView({ retrigger, newNote ? std::size_t { 2 } : std::size_t { 0 } });
        host.midi.nextBlock(block);
        context.userData = &host;
        node.process(context);
        benchmark::DoNotOptimize(out[2].data());
    }
    state.counters["voices/core"] = benchmark::Counter(double(block) / rate * double(state.iterations()),
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(SamplerVoice);

} // namespace

BENCHMARK_MAIN();
