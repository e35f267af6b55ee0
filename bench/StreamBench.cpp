// One stream link between a transmit and a receive node in this process, played block by block at the
// pace of real audio (128 frames at 48 kHz). Each iteration streams one second. The transmitter sends
// frame numbers, so every received sample says how late it is and whether frames went missing:
//   latency_blocks  mean delay from the transmitter's input to the receiver's output, in blocks
//   max_latency_blocks  the largest delay seen
//   dropouts        places where the received frames are not consecutive (lost or silent frames)
//   cpu_%           CPU time of the whole process (both nodes' threads and the driver) per second, in
//                   percent of one core
// A full measure: stream_bench --benchmark_min_time=60 (60 s of streaming).

#include "../tests/plugin-core/ipc/StreamTestSupport.h"

#include <plugin-core/ipc/IPCReceiveNode.h>
#include <plugin-core/ipc/IPCTransmitNode.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>

namespace {

constexpr int blockSize = 128;
constexpr double sampleRate = 48000;
constexpr auto blockDuration = std::chrono::nanoseconds(static_cast<long long>(1e9 * blockSize / sampleRate));

double cpuSeconds() {
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Link {
    brisel::StreamSettings settings = brisel::test::privateStreamSettings();
    brisel::IPCTransmitNode<float> transmitter { 1, sampleRate, blockSize, nullptr, settings };
    brisel::IPCReceiveNode<float> receiver { 2, sampleRate, blockSize, nullptr, settings };
    brisel::test::Block input { 1, blockSize }, output { 1, blockSize }, unused { 1, blockSize };
    std::uint64_t sent = 0, received = 0;
    std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();

    Link() {
        transmitter.setProperty("channels", elem::js::Value(1));
        receiver.setProperty("channels", elem::js::Value(1));
    }

    // Plays one block and hands every received sample to seen(sample, output frame).
    template <typename Seen>
    void play(Seen&& seen) {
        for (int i = 0; i < blockSize; ++i)
            input.data[0][i] = static_cast<float>(sent + i + 1);   // 0 stays silence
        sent += blockSize;
        transmitter.process(unused.asOutput(blockSize, &input));
        receiver.process(output.asOutput(blockSize));
        for (int i = 0; i < blockSize; ++i)
            seen(output.data[0][i], received + i);
        received += blockSize;
        next += blockDuration;
        std::this_thread::sleep_until(next);
    }
};

void StreamLinkOneSecondPerIteration(benchmark::State& state) {
    Link link;
    // Until the first sample arrives (beacon, connection, alive message), nothing is measured.
    bool arrived = false;
    for (int n = 0; n < 10 * 375 && !arrived; ++n)
        link.play([&](float x, std::uint64_t) { arrived = arrived || x != 0.0f; });
    if (!arrived) {
        state.SkipWithError("the link never carried audio");
        return;
    }
    double latencySum = 0, latencyMax = 0, samples = 0, dropouts = 0;
    float previous = -1.0f;
    const double cpuStart = cpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int b = 0; b < static_cast<int>(sampleRate / blockSize); ++b)
            link.play([&](float x, std::uint64_t frame) {
                if (x != 0.0f) {
                    const double late = static_cast<double>(frame + 1) - x;
                    latencySum += late;
                    latencyMax = std::max(latencyMax, late);
                    samples += 1;
                }
                if (previous > 0.0f && x != previous + 1.0f)
                    dropouts += 1;
                previous = x;
            });
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    state.counters["latency_blocks"] = samples > 0 ? latencySum / samples / blockSize : 0;
    state.counters["max_latency_blocks"] = latencyMax / blockSize;
    state.counters["dropouts"] = dropouts;
    state.counters["cpu_%"] = 100.0 * (cpuSeconds() - cpuStart) / wall;
}

BENCHMARK(StreamLinkOneSecondPerIteration)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
