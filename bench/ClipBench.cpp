// Cost of a stretched clip: "brisel::audio_clip:2" playing a stereo clip at 48 kHz in blocks of 512 at
// a stretch ratio of 0.8 (a clip of 120 BPM at a host tempo of 150) with a shift of 3 semitones.
// `clips/core` is how many such clips one core renders in real time.

#include <plugin-core/nodes/AudioClipNode.h>
#include <plugin-core/nodes/RTAudioClipNode.h>

#include <benchmark/benchmark.h>

#include <ctime>
#include <algorithm>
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
    explicit Block(std::size_t length = block) : time(length), bpm(length, 150.0f), run(length, 1.0f), outL(length), outR(length) {
        context.inputData = inputs;
        context.numInputChannels = 3;
        context.outputData = outputs;
        context.numOutputChannels = 2;
        context.numSamples = length;
        context.active = true;
    }
    std::vector<float> time, bpm, run, outL, outR;
    const float* inputs[3] = { time.data(), bpm.data(), run.data() };
    float* outputs[2] = { outL.data(), outR.data() };
    elem::BlockContext<float> context;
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

// "brisel::rt_audio_clip:stretch" on the same clip with a start on every beat, in blocks of 128 and of
// 512 (the benchmark's argument), timed with the audio thread's own CPU time. Each run reports its worst
// block (`worst_ms`), the block 99 % stay below (`p99_ms`) and its mean block (`mean_ms`) over a run of
// 32 starts, beside the block's period
// (`block_ms`): `RealtimeClipSteadyBlock` plays one start and no others; `RealtimeClipAnnouncedStart`
// rolls through the starts, which the sequence announces ahead; `RealtimeClipStartFromStop` stands at
// each start for a second and then rolls for most of a beat; `RealtimeClipLocateStart` jumps, once a
// beat, to the middle of another beat while rolling, a start that nothing announces.
constexpr double hostBpm = 150, loopBeats = 32;

double threadMilliseconds() {
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
}

struct RealtimeRun {
    explicit RealtimeRun(int blockSize, bool everyBeat) : n(std::size_t(blockSize)), node(1, rate, blockSize), io(n) {
        addClip(resources);
        std::string seq = "[";
        for (double beat = 0; beat < (everyBeat ? loopBeats : 1); beat += 1)
            seq += (beat > 0 ? ", " : "") + std::string(R"({"time": )") + std::to_string(beat) + R"(, "value": 1})";
        node.setProperty("path", elem::js::Value("clip"), resources);
        node.setProperty("seq", elem::js::parseJSON(seq + "]"), resources);
        node.setProperty("shift", elem::js::Value(3), resources);
    }

    // One block at `beats` with the transport rolling or standing; answers its CPU time.
    double block(double beats, bool rolling) {
        std::fill(io.time.begin(), io.time.end(), float(beats));
        std::fill(io.run.begin(), io.run.end(), rolling ? 1.0f : 0.0f);
        const double before = threadMilliseconds();
        node.process(io.context);
        const double spent = threadMilliseconds() - before;
        benchmark::DoNotOptimize(io.outL.data());
        worst = std::max(worst, spent);
        total += spent;
        ++blocks;
        times.push_back(spent);
        return spent;
    }

    double beatsPerBlock() const { return double(n) / rate * hostBpm / 60.0; }

    void report(benchmark::State& state) const {
        state.SetIterationTime(total / 1e3);
        state.counters["worst_ms"] = worst;
        state.counters["mean_ms"] = total / double(std::max<std::size_t>(blocks, 1));
        // The block below which 99 % of them stay: a busy machine slows some blocks of any kind.
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        state.counters["p99_ms"] = sorted.empty() ? 0.0 : sorted[std::size_t(0.99 * double(sorted.size() - 1))];
        state.counters["block_ms"] = double(n) / rate * 1000.0;
    }

    std::size_t n;
    elem::SharedResourceMap resources;
    brisel::RTAudioClipNode<float, true> node;
    Block io;
    double worst = 0, total = 0;
    std::size_t blocks = 0;
    std::vector<double> times;
};

void RealtimeClipSteadyBlock(benchmark::State& state) {
    for (auto _ : state) {
        RealtimeRun r(int(state.range(0)), false);
        double beats = 0;
        for (; beats < 1; beats += r.beatsPerBlock())   // the start itself is not timed
            r.block(beats, true);
        r.worst = r.total = 0;
        r.blocks = 0;
        r.times.clear();
        for (; beats < loopBeats; beats += r.beatsPerBlock())
            r.block(beats, true);
        r.report(state);
    }
}

void RealtimeClipAnnouncedStart(benchmark::State& state) {
    for (auto _ : state) {
        RealtimeRun r(int(state.range(0)), true);
        for (int i = 0; i < int(rate / double(r.n)); ++i)   // the first start too is known ahead
            r.block(0, false);
        for (double beats = 0; beats < loopBeats; beats += r.beatsPerBlock())
            r.block(beats, true);
        r.report(state);
    }
}

void RealtimeClipStartFromStop(benchmark::State& state) {
    for (auto _ : state) {
        RealtimeRun r(int(state.range(0)), true);
        const int standing = int(rate / double(r.n));
        for (double start = 0; start < loopBeats; start += 1) {
            for (int i = 0; i < standing; ++i)
                r.block(start, false);
            for (double beats = start; beats < start + 0.9; beats += r.beatsPerBlock())
                r.block(beats, true);
        }
        r.report(state);
    }
}

void RealtimeClipLocateStart(benchmark::State& state) {
    for (auto _ : state) {
        RealtimeRun r(int(state.range(0)), true);
        double beats = 0.5;
        for (int jump = 0; jump < int(loopBeats); ++jump) {
            beats = std::fmod(double(jump) * 7.0, loopBeats) + 0.5;   // half way to the next start
            for (double end = beats + 0.4; beats < end; beats += r.beatsPerBlock())
                r.block(beats, true);
        }
        r.report(state);
    }
}

BENCHMARK(RealtimeClipSteadyBlock)->Arg(128)->Arg(512)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RealtimeClipAnnouncedStart)->Arg(128)->Arg(512)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RealtimeClipStartFromStop)->Arg(128)->Arg(512)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RealtimeClipLocateStart)->Arg(128)->Arg(512)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
