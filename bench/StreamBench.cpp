// One stream link between a transmit and a receive node in this process, played block by block as an
// audio device calls them (48 kHz; a block that finishes late drops the time it missed). Each iteration
// streams one second. The transmitter sends frame numbers, so every received sample says how late it
// is and whether frames went missing. Arguments: the block size, and 1 to run two busy loops per core
// beside the link (they stop when the benchmark does, and after two minutes at the latest).
//   latency_blocks       mean delay from the transmitter's input to the receiver's output, in blocks
//   latency_spread_blocks  the largest minus the smallest delay seen (0: one constant latency)
//   gaps_per_minute      silences in the received audio once it first played; a late block of the driver
//                        silences nothing by itself (the driver plays both nodes and drops the time)
//   gaps_after_late_per_minute  those of them that start within the target fill after a late block: the
//                        stall that made the block late may have held the stream threads too
//   underruns, trims, trimmed_blocks, stale_blocks  the receiver's jitter buffer (trims: the oldest
//                        audio dropped with a cross-fade when the latency crept above the target)
//   fill_blocks          the frames that waited at the receiver's last block, in blocks
//   late_blocks          blocks of the driver that finished after the next was due
//   cpu_%                CPU time of the whole process (both nodes' threads, the driver and any busy
//                        loops) per second, in percent of one core
// A full measure: stream_bench --benchmark_min_time=60 (60 s of streaming per case).

#include "../tests/plugin-core/ipc/StreamTestSupport.h"
#include "../tools/brisel-host/DeviceClock.h"

#include <plugin-core/ipc/IPCReceiveNode.h>
#include <plugin-core/ipc/IPCTransmitNode.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr double sampleRate = 48000;

double cpuSeconds() {
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Two threads per core that spin until stopped, or two minutes pass.
class BusyLoops {
public:
    BusyLoops() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        for (unsigned i = 0; i < 2 * std::max(1u, std::thread::hardware_concurrency()); ++i)
            threads.emplace_back([this, end] {
                volatile std::uint64_t n = 0;
                while (!stop.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < end)
                    for (int k = 0; k < 10000; ++k)
                        n = n + 1;
            });
    }
    ~BusyLoops() {
        stop = true;
        for (auto& thread : threads)
            thread.join();
    }

private:
    std::atomic<bool> stop { false };
    std::vector<std::thread> threads;
};

struct Link {
    explicit Link(int frames) : blockSize(frames), clock(sampleRate, frames), input(1, frames), output(1, frames), unused(1, frames) {
        transmitter.setProperty("channels", elem::js::Value(1));
        receiver.setProperty("channels", elem::js::Value(1));
    }

    // Plays one block and hands every received sample to seen(sample, output frame).
    template <typename Seen>
    void play(Seen&& seen) {
        clock.waitForBlock(static_cast<std::int64_t>(received));
        const auto frames = static_cast<std::size_t>(blockSize);
        for (std::size_t i = 0; i < frames; ++i)
            input.data[0][i] = static_cast<float>(sent + i + 1);   // 0 stays silence
        sent += frames;
        transmitter.process(unused.asOutput(frames, &input));
        receiver.process(output.asOutput(frames));
        for (std::size_t i = 0; i < frames; ++i)
            seen(output.data[0][i], received + i);
        received += frames;
        const auto late = clock.lateBlocks();
        clock.blockDone(static_cast<std::int64_t>(received));
        if (clock.lateBlocks() != late)
            lastLateFrame = received;
    }

    const int blockSize;
    brisel::StreamSettings settings = brisel::test::privateStreamSettings();
    brisel::IPCTransmitNode<float> transmitter { 1, sampleRate, blockSize, nullptr, settings };
    brisel::IPCReceiveNode<float> receiver { 2, sampleRate, blockSize, nullptr, settings };
    brisel::host::DeviceClock clock;
    brisel::test::Block input, output, unused;
    std::uint64_t sent = 0, received = 0;
    std::optional<std::uint64_t> lastLateFrame;   // the output frame after the last late block
};

void StreamLinkOneSecondPerIteration(benchmark::State& state) {
    const int blockSize = static_cast<int>(state.range(0));
    std::optional<BusyLoops> load;
    if (state.range(1) != 0)
        load.emplace();
    Link link(blockSize);
    // Until the first sample arrives (beacon, connection, alive message, target fill), nothing is measured.
    bool arrived = false;
    const auto blocksPerSecond = static_cast<int>(sampleRate / blockSize);
    for (int n = 0; n < 10 * blocksPerSecond && !arrived; ++n)
        link.play([&](float x, std::uint64_t) { arrived = arrived || x != 0.0f; });
    if (!arrived) {
        state.SkipWithError("the link never carried audio");
        return;
    }
    const auto before = link.receiver.figures();
    const auto lateBefore = link.clock.lateBlocks();
    // A gap that starts within the target fill after a late block may be the driver's own: the stall that
    // made the block late may have held the stream threads too, as it would a device and its xrun.
    const auto lateReach = link.settings.targetFillFrames(sampleRate, static_cast<std::size_t>(blockSize), static_cast<std::size_t>(blockSize)) + blockSize;
    double latencySum = 0, samples = 0, gaps = 0, gapsAfterLate = 0;
    double latencyMin = std::numeric_limits<double>::max(), latencyMax = 0;
    float previous = 1.0f;
    const double cpuStart = cpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int b = 0; b < blocksPerSecond; ++b)
            link.play([&](float x, std::uint64_t frame) {
                // Only whole samples that follow their predecessor: fades and cross-fades are skipped.
                if (x != 0.0f && x == previous + 1.0f) {
                    const double late = static_cast<double>(frame + 1) - x;
                    latencySum += late;
                    latencyMin = std::min(latencyMin, late);
                    latencyMax = std::max(latencyMax, late);
                    samples += 1;
                }
                if (previous != 0.0f && x == 0.0f) {
                    gaps += 1;
                    if (link.lastLateFrame && frame - *link.lastLateFrame <= lateReach)
                        gapsAfterLate += 1;
                }
                previous = x;
            });
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const auto after = link.receiver.figures();
    state.counters["latency_blocks"] = samples > 0 ? latencySum / samples / blockSize : 0;
    state.counters["latency_spread_blocks"] = samples > 0 ? (latencyMax - latencyMin) / blockSize : 0;
    state.counters["gaps_per_minute"] = gaps * 60 / wall;
    state.counters["gaps_after_late_per_minute"] = gapsAfterLate * 60 / wall;
    state.counters["underruns"] = static_cast<double>(after.underruns - before.underruns);
    state.counters["trims"] = static_cast<double>(after.trims - before.trims);
    state.counters["trimmed_blocks"] = static_cast<double>(after.trimmedFrames - before.trimmedFrames) / blockSize;
    state.counters["stale_blocks"] = static_cast<double>(after.staleFrames) / blockSize;
    state.counters["fill_blocks"] = static_cast<double>(after.fill) / blockSize;
    state.counters["late_blocks"] = static_cast<double>(link.clock.lateBlocks() - lateBefore);
    state.counters["cpu_%"] = 100.0 * (cpuSeconds() - cpuStart) / wall;
}

BENCHMARK(StreamLinkOneSecondPerIteration)
    ->ArgNames({ "block", "busy" })
    ->ArgsProduct({ { 64, 256, 1024 }, { 0, 1 } })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
