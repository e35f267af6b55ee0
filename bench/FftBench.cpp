// The analyser's frame cost: a whole "fft" frame of the node (window, transform, event) at 1024 and
// 8192, and the transform alone through FFTW (what the node uses) beside JUCE's own dsp::FFT, which
// the node could use instead.

#include <plugin-core/nodes/BriselFFTNode.h>
#include <plugin-core/nodes/RealFft.h>

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <vector>

namespace {

std::vector<float> signal(std::size_t n) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = std::sin(0.05f * static_cast<float>(i)) + 0.25f * std::sin(0.91f * static_cast<float>(i));
    return x;
}

void NodeFrame(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    brisel::BriselFFTNode<float> node(1, 48000, static_cast<int>(size));
    elem::SharedResourceMap resources;
    node.setProperty("size", elem::js::Value(static_cast<double>(size)), resources);
    auto input = signal(size);
    std::vector<float> output(size);
    const float* inputs[1] = { input.data() };
    float* outputs[1] = { output.data() };
    elem::BlockContext<float> context;
    context.inputData = inputs;
    context.numInputChannels = 1;
    context.outputData = outputs;
    context.numOutputChannels = 1;
    context.numSamples = size;
    std::size_t events = 0;
    elem::EventHandler handler = [&events](const std::string&, const elem::js::Value&) { ++events; };
    for (auto _ : state) {
        state.PauseTiming();
        node.process(context);
        state.ResumeTiming();
        node.processEvents(handler);
    }
    if (events != static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("a frame was missed");
}
BENCHMARK(NodeFrame)->Arg(1024)->Arg(8192);

void TransformFftw(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    brisel::RealFft fft(size);
    const auto input = signal(size);
    std::vector<std::complex<float>> spectrum(size / 2 + 1);
    for (auto _ : state) {
        fft.forward(input.data(), spectrum.data());
        benchmark::DoNotOptimize(spectrum.data());
    }
}
BENCHMARK(TransformFftw)->Arg(1024)->Arg(8192);

// JUCE's transform works in place on 2N floats and gives N/2 + 1 interleaved bins; repacked here the
// way the node would need them.
void TransformJuce(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    juce::dsp::FFT fft(static_cast<int>(std::log2(size)));
    const auto input = signal(size);
    std::vector<float> work(2 * size);
    std::vector<std::complex<float>> spectrum(size / 2 + 1);
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), work.begin());
        fft.performRealOnlyForwardTransform(work.data(), true);
        spectrum[0] = { work[0], work[size] };
        for (std::size_t k = 1; k < size / 2; ++k)
            spectrum[k] = { work[2 * k], work[2 * k + 1] };
        spectrum[size / 2] = {};
        benchmark::DoNotOptimize(spectrum.data());
    }
}
BENCHMARK(TransformJuce)->Arg(1024)->Arg(8192);

} // namespace

BENCHMARK_MAIN();
