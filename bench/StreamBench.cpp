// One stream link between a transmit and a receive node in this process, played block by block as an
// audio device calls them (48 kHz; a block that finishes late drops the time it missed). Each iteration
// streams one second. The transmitter sends frame numbers, so every received sample says how late it
// is and whether frames went missing. Arguments: the transmitter's block size, the receiver's, and 1 to
// run two busy loops per core beside the link (they stop when the benchmark does, and after two minutes
// at the latest). StreamBesideIdleTransmitters plays the link beside 64 transmit nodes at the
// transmitter's block that nobody listens to (their beacons go to another port).
//   latency_blocks       mean delay from the transmitter's input to the receiver's output, in receiver blocks
//   latency_spread_blocks  the largest minus the smallest delay seen (0: one constant latency)
//   gaps_per_minute      silences in the received audio once it first played; a late block of the driver
//                        silences nothing by itself (the driver plays both nodes and drops the time)
//   gaps_after_late_per_minute  those of them that start within the target fill after a late block: the
//                        stall that made the block late may have held the stream threads too
//   underruns, trims, trimmed_blocks, stale_blocks  the receiver's jitter buffer (trims: the oldest
//                        audio dropped with a cross-fade when the latency crept above the target)
//   fill_blocks          the frames that waited at the receiver's last block, in receiver blocks
//   late_blocks          blocks of the driver that finished after the next was due
//   cpu_%                CPU time of the whole process (both nodes' threads, the driver and any busy
//                        loops) per second, in percent of one core
//   idle_cpu_%           StreamBesideIdleTransmitters: the CPU time of the idle transmitters' threads
//                        (their transmit, monitor and ZeroMQ threads) and of their blocks on the driver,
//                        per second, in percent of one core
// A full measure: stream_bench --benchmark_min_time=60 (60 s of streaming per case).

#include "../tests/plugin-core/ipc/StreamTestSupport.h"
#include "../tools/brisel-host/DeviceClock.h"

#include <plugin-core/ipc/IPCReceiveNode.h>
#include <plugin-core/ipc/IPCTransmitNode.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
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

// Plays a transmit node at its block size with the input of the frame numbers from `sent`.
struct Sender {
    Sender(int frames, const brisel::StreamSettings& settings)
        : node(1, sampleRate, frames, nullptr, settings), input(1, frames), unused(1, frames), blockSize(frames) {
        node.setProperty("channels", elem::js::Value(1));
    }
    void play(std::uint64_t sent) {
        const auto frames = static_cast<std::size_t>(blockSize);
        for (std::size_t i = 0; i < frames; ++i)
            input.data[0][i] = static_cast<float>(sent + i + 1);   // 0 stays silence
        node.process(unused.asOutput(frames, &input));
    }
    brisel::IPCTransmitNode<float> node;
    brisel::test::Block input, unused;
    const int blockSize;
};

// The device ticks at the shorter of the two blocks; each node plays when a block of its own starts.
struct Link {
    Link(int transmitterFrames, int receiverFrames)
        : transmitterBlock(transmitterFrames), receiverBlock(receiverFrames), tick(std::min(transmitterFrames, receiverFrames)),
          clock(sampleRate, tick), sender(transmitterFrames, settings), output(1, receiverFrames) {
        receiver.setProperty("channels", elem::js::Value(1));
    }

    // Plays one tick, and calls also(frame) at each block of the transmitter; hands every received sample
    // to seen(sample, output frame).
    template <typename Seen, typename Also>
    void play(Seen&& seen, Also&& also) {
        clock.waitForBlock(static_cast<std::int64_t>(frame));
        if (frame % static_cast<std::uint64_t>(transmitterBlock) == 0) {
            sender.play(frame);
            also(frame);
        }
        if (frame % static_cast<std::uint64_t>(receiverBlock) == 0) {
            const auto frames = static_cast<std::size_t>(receiverBlock);
            receiver.process(output.asOutput(frames));
            for (std::size_t i = 0; i < frames; ++i)
                seen(output.data[0][i], frame + i);
        }
        frame += static_cast<std::uint64_t>(tick);
        const auto late = clock.lateBlocks();
        clock.blockDone(static_cast<std::int64_t>(frame));
        if (clock.lateBlocks() != late)
            lastLateFrame = frame;
    }
    template <typename Seen>
    void play(Seen&& seen) {
        play(std::forward<Seen>(seen), [](std::uint64_t) {});
    }

    const int transmitterBlock, receiverBlock, tick;
    brisel::StreamSettings settings = brisel::test::privateStreamSettings();
    brisel::host::DeviceClock clock;
    Sender sender;
    brisel::IPCReceiveNode<float> receiver { 2, sampleRate, receiverBlock, nullptr, settings };
    brisel::test::Block output;
    std::uint64_t frame = 0;
    std::optional<std::uint64_t> lastLateFrame;   // the frame after the last late tick
};

// The CPU time (user and system, in seconds) of this process's threads with these ids.
double threadCpuSeconds(const std::vector<int>& ids) {
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    double seconds = 0;
    for (const int id : ids) {
        std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int n = 3; n <= 15 && fields >> field; ++n) {
            if (n == 14)
                utime = std::stod(field);
            if (n == 15)
                stime = std::stod(field);
        }
        seconds += (utime + stime) / tick;
    }
    return seconds;
}

std::vector<int> threadIds() {
    std::vector<int> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.push_back(std::stoi(entry.path().filename().string()));
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Streams the link iteration by iteration and sets the stream's counters; also(frame) runs at every
// block of the transmitter.
template <typename Also>
void measureLink(benchmark::State& state, Link& link, Also&& also) {
    // Until the first sample arrives (beacon, connection, alive message, target fill), nothing is measured.
    bool arrived = false;
    const auto ticksPerSecond = static_cast<int>(sampleRate / link.tick);
    for (int n = 0; n < 10 * ticksPerSecond && !arrived; ++n)
        link.play([&](float x, std::uint64_t) { arrived = arrived || x != 0.0f; }, also);
    if (!arrived) {
        state.SkipWithError("the link never carried audio");
        return;
    }
    const auto before = link.receiver.figures();
    const auto lateBefore = link.clock.lateBlocks();
    const auto receiverBlock = static_cast<double>(link.receiverBlock);
    // A gap that starts within the target fill after a late block may be the driver's own: the stall that
    // made the block late may have held the stream threads too, as it would a device and its xrun.
    const auto lateReach = link.settings.targetFillFrames(sampleRate, static_cast<std::size_t>(link.receiverBlock),
                                                          static_cast<std::size_t>(std::max(link.transmitterBlock, link.receiverBlock)))
                         + static_cast<std::size_t>(link.receiverBlock);
    double latencySum = 0, samples = 0, gaps = 0, gapsAfterLate = 0;
    double latencyMin = std::numeric_limits<double>::max(), latencyMax = 0;
    float previous = 1.0f;
    const double cpuStart = cpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int t = 0; t < ticksPerSecond; ++t)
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
            }, also);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const auto after = link.receiver.figures();
    state.counters["latency_blocks"] = samples > 0 ? latencySum / samples / receiverBlock : 0;
    state.counters["latency_spread_blocks"] = samples > 0 ? (latencyMax - latencyMin) / receiverBlock : 0;
    state.counters["gaps_per_minute"] = gaps * 60 / wall;
    state.counters["gaps_after_late_per_minute"] = gapsAfterLate * 60 / wall;
    state.counters["underruns"] = static_cast<double>(after.underruns - before.underruns);
    state.counters["trims"] = static_cast<double>(after.trims - before.trims);
    state.counters["trimmed_blocks"] = static_cast<double>(after.trimmedFrames - before.trimmedFrames) / receiverBlock;
    state.counters["stale_blocks"] = static_cast<double>(after.staleFrames) / receiverBlock;
    state.counters["fill_blocks"] = static_cast<double>(after.fill) / receiverBlock;
    state.counters["late_blocks"] = static_cast<double>(link.clock.lateBlocks() - lateBefore);
    state.counters["cpu_%"] = 100.0 * (cpuSeconds() - cpuStart) / wall;
}

void StreamLinkOneSecondPerIteration(benchmark::State& state) {
    std::optional<BusyLoops> load;
    if (state.range(2) != 0)
        load.emplace();
    Link link(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    measureLink(state, link, [](std::uint64_t) {});
}

BENCHMARK(StreamLinkOneSecondPerIteration)
    ->ArgNames({ "tx", "rx", "busy" })
    ->Args({ 64, 64, 0 })->Args({ 256, 256, 0 })->Args({ 1024, 1024, 0 })
    ->Args({ 64, 64, 1 })->Args({ 256, 256, 1 })->Args({ 1024, 1024, 1 })
    ->Args({ 1024, 256, 0 })->Args({ 512, 128, 0 })->Args({ 256, 1024, 0 })->Args({ 64, 512, 0 })
    ->Args({ 1024, 256, 1 })->Args({ 512, 128, 1 })->Args({ 256, 1024, 1 })->Args({ 64, 512, 1 })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void StreamBesideIdleTransmitters(benchmark::State& state) {
    const int block = static_cast<int>(state.range(0));
    Link link(block, block);
    const auto existing = threadIds();
    const auto unheard = brisel::test::privateStreamSettings();
    std::vector<std::unique_ptr<Sender>> idle;
    for (int i = 0; i < 64; ++i)
        idle.push_back(std::make_unique<Sender>(block, unheard));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));   // every idle transmitter has bound and beaconed
    const auto all = threadIds();
    std::vector<int> idleThreads;
    std::set_difference(all.begin(), all.end(), existing.begin(), existing.end(), std::back_inserter(idleThreads));
    double idleBlocksSeconds = 0;
    const auto playIdle = [&](std::uint64_t frame) {
        timespec a {}, b {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
        for (auto& sender : idle)
            sender->play(frame);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
        idleBlocksSeconds += static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
    };
    const double idleStart = threadCpuSeconds(idleThreads);
    const auto wallStart = std::chrono::steady_clock::now();
    measureLink(state, link, playIdle);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    state.counters["idle_cpu_%"] = 100.0 * (threadCpuSeconds(idleThreads) - idleStart + idleBlocksSeconds) / wall;
    state.counters["idle_threads"] = static_cast<double>(idleThreads.size());
}

BENCHMARK(StreamBesideIdleTransmitters)->ArgNames({ "block" })->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
