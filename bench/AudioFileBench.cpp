// Speed of the offline file work: rendering the demo graph (as @elemaudio/core sends it) to a WAV file,
// in seconds of audio per second, and decoding plus resampling a 60 s stereo 48 kHz WAV to 44.1 kHz.

#include "ClientBatches.h"

#include <plugin-core/nodes/AudioFileHelpers.h>
#include <plugin-core/nodes/OfflineRender.h>
#include <plugin-core/nodes/Resampling.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

namespace {

void OfflineRenderDemoGraph(benchmark::State& state) {
    const auto& batch = brisel::test::renderBatches().at("demo");
    const auto out = juce::File::createTempFile(".wav");
    const auto path = out.getFullPathName().toStdString();
    constexpr double seconds = 10;
    for (auto _ : state) {
        const auto result = brisel::renderGraphToFile({}, { path, batch, seconds * 1000 });
        if (result.failed())
            state.SkipWithError(result.getErrorMessage().toRawUTF8());
    }
    state.counters["audio_s/s"] = benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    out.deleteFile();
}

void DecodeAndResample60sStereo(benchmark::State& state) {
    constexpr int rate = 48000, frames = 60 * rate;
    juce::AudioBuffer<float> audio(2, frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample(c, i, 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 441.0 * (c + 1) * i / rate)));
    juce::WavAudioFormat wav;
    const auto encoded = brisel::writeBufferToMemoryBlock(wav, brisel::toConstBufferView(audio), rate, 24);
    if (!encoded.ok()) {
        state.SkipWithError("cannot encode the fixture");
        return;
    }
    for (auto _ : state) {
        auto decoded = brisel::decodeAudioFileDataWithJuce(*encoded.value);
        auto resampled = brisel::resampleIfNeeded(brisel::toConstBufferView(decoded.value->buffer), { rate, 44100 });
        benchmark::DoNotOptimize(resampled.value->getReadPointer(0));
    }
    state.counters["audio_s/s"] = benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(OfflineRenderDemoGraph)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeAndResample60sStereo)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
