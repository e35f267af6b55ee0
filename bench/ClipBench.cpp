// Cost of a stretched clip: "brisel::audio_clip:2" playing a stereo clip at 48 kHz in blocks of 512 at
// a stretch ratio of 0.8 (a clip of 120 BPM at a host tempo of 150) with a shift of 3 semitones.
// `clips/core` is how many such clips one core renders in real time.

#include <plugin-core/nodes/AudioClipNode.h>
#include <plugin-core/nodes/RTAudioClipNode.h>
#include <plugin-core/nodes/StereoSampleSeqNode.h>

#include <benchmark/benchmark.h>

#include <ctime>
#include <algorithm>
#include <cmath>
#include <memory>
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
// 512 (the benchmark's argument), timed with the audio thread's own CPU time. Each case plays its run of
// 32 starts three times on a fresh node, the same blocks each time, and reports beside the block's
// period (`block_ms`): the worst block of all (`worst_ms`) and the next worst (`second_ms`), the block
// 99 % stay below (`p99_ms`), the mean block (`mean_ms`), and the worst of the blocks' least times over
// the three runs (`repeat_worst_ms`, at block `repeat_worst_at`): a block that is slow in every run costs
// that much in the code, one that is slow once met a busy machine. `RealtimeClipSteadyBlock` plays one
// start and no others; `RealtimeClipAnnouncedStart` rolls through the starts, which the sequence
// announces ahead; `RealtimeClipStartFromStop` stands at each start for a second and then rolls for most
// of a beat; `RealtimeClipLocateStart` jumps, once a beat, to the middle of another beat while rolling,
// a start that nothing announces; `RealtimeClipFirstStart` times a fresh node whose first block rolls
// (a node built into a rolling graph), then a beat of it. The node's first start is not timed in the
// steady and the locate cases. The `SampleSeq…` cases play "brisel::sample_seq_stretch" with the same
// clip (its own tempo 120 BPM) and an "on" on every beat, each a retrigger from the clip's start:
// `SampleSeqSteadyBlock` plays one "on", `SampleSeqAnnouncedRetrigger` rolls through them,
// `SampleSeqJumpRetrigger` jumps once a beat into the middle of another beat while rolling, and
// `SampleSeqFirstStart` times a fresh node whose first block rolls, then a beat of it.
constexpr double hostBpm = 150, loopBeats = 32;
constexpr int runs = 3;

double threadMilliseconds() {
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
}

enum class Played { Clip, SampleSequence };

struct RealtimeRun {
    RealtimeRun(int blockSize, bool everyBeat, Played played) : n(std::size_t(blockSize)), io(n) {
        addClip(resources);
        std::string seq = "[";
        for (double beat = 0; beat < (everyBeat ? loopBeats : 1); beat += 1)
            seq += (beat > 0 ? ", " : "") + std::string(R"({"time": )") + std::to_string(beat) + R"(, "value": 1})";
        seq += "]";
        if (played == Played::Clip) {
            node = std::make_unique<brisel::RTAudioClipNode<float, true>>(1, rate, blockSize);
            node->setProperty("path", elem::js::Value("clip"), resources);
            node->setProperty("seq", elem::js::parseJSON(seq), resources);
            node->setProperty("shift", elem::js::Value(3), resources);
        } else {
            node = std::make_unique<brisel::StereoSampleSeqNode<float>>(1, rate, blockSize);
            node->setProperty("seqInfo", elem::js::parseJSON(R"({"sequenceLengthInBeats": 32, "seq": )" + seq + "}"), resources);
            node->setProperty("stretchInfo", elem::js::parseJSON(R"({"path": "clip", "shift": 3, "sampleBpm": 120})"), resources);
        }
    }

    // One block at `beats` with the transport rolling or standing, timed unless told.
    void block(double beats, bool rolling, bool timed = true) {
        std::fill(io.time.begin(), io.time.end(), float(beats));
        std::fill(io.run.begin(), io.run.end(), rolling ? 1.0f : 0.0f);
        const double before = threadMilliseconds();
        node->process(io.context);
        const double spent = threadMilliseconds() - before;
        benchmark::DoNotOptimize(io.outL.data());
        if (timed)
            times.push_back(spent);
    }

    double beatsPerBlock() const { return double(n) / rate * hostBpm / 60.0; }

    std::size_t n;
    elem::SharedResourceMap resources;
    std::unique_ptr<elem::GraphNode<float>> node;
    Block io;
    std::vector<double> times;
};

// Plays the case's run on a fresh node `runs` times and reports its blocks.
template <typename Play>
void measureRuns(benchmark::State& state, bool everyBeat, Play&& play, Played played = Played::Clip) {
    for (auto _ : state) {
        std::vector<std::vector<double>> each;
        for (int k = 0; k < runs; ++k) {
            RealtimeRun r(int(state.range(0)), everyBeat, played);
            play(r);
            each.push_back(std::move(r.times));
        }
        std::vector<double> all, least(each.front());
        for (const auto& times : each) {
            all.insert(all.end(), times.begin(), times.end());
            for (std::size_t i = 0; i < least.size() && i < times.size(); ++i)
                least[i] = std::min(least[i], times[i]);
        }
        std::sort(all.begin(), all.end());
        double total = 0;
        for (const double t : all)
            total += t;
        const auto repeatWorst = std::max_element(least.begin(), least.end());
        state.SetIterationTime(total / 1e3 / runs);
        state.counters["worst_ms"] = all.back();
        state.counters["second_ms"] = all.size() > 1 ? all[all.size() - 2] : 0.0;
        state.counters["p99_ms"] = all[std::size_t(0.99 * double(all.size() - 1))];
        state.counters["mean_ms"] = total / double(all.size());
        state.counters["repeat_worst_ms"] = *repeatWorst;
        state.counters["repeat_worst_at"] = double(repeatWorst - least.begin());
        state.counters["block_ms"] = double(state.range(0)) / rate * 1000.0;
    }
}

// Each kind of run, on the clip node or the sample-sequence node.
void steadyBlock(benchmark::State& state, Played played) {
    measureRuns(state, false, [](RealtimeRun& r) {
        double beats = 0;
        for (; beats < 1; beats += r.beatsPerBlock())   // the start itself is not timed
            r.block(beats, true, false);
        for (; beats < loopBeats; beats += r.beatsPerBlock())
            r.block(beats, true);
    }, played);
}

void announcedStarts(benchmark::State& state, Played played) {
    measureRuns(state, true, [](RealtimeRun& r) {
        for (int i = 0; i < int(rate / double(r.n)); ++i)   // the first start too is known ahead
            r.block(0, false);
        for (double beats = 0; beats < loopBeats; beats += r.beatsPerBlock())
            r.block(beats, true);
    }, played);
}

void locateStarts(benchmark::State& state, Played played) {
    measureRuns(state, true, [](RealtimeRun& r) {
        double beats = 0.5;
        r.block(beats, true, false);   // the node's first start
        beats += r.beatsPerBlock();
        for (int jump = 0; jump < int(loopBeats); ++jump) {
            for (double end = beats + 0.4; beats < end; beats += r.beatsPerBlock())
                r.block(beats, true);
            beats = std::fmod(double(jump + 1) * 7.0, loopBeats) + 0.5;   // half way to the next start
        }
    }, played);
}

void RealtimeClipSteadyBlock(benchmark::State& state) { steadyBlock(state, Played::Clip); }
void RealtimeClipAnnouncedStart(benchmark::State& state) { announcedStarts(state, Played::Clip); }

void RealtimeClipStartFromStop(benchmark::State& state) {
    measureRuns(state, true, [](RealtimeRun& r) {
        const int standing = int(rate / double(r.n));
        for (double start = 0; start < loopBeats; start += 1) {
            for (int i = 0; i < standing; ++i)
                r.block(start, false);
            for (double beats = start; beats < start + 0.9; beats += r.beatsPerBlock())
                r.block(beats, true);
        }
    });
}

void RealtimeClipLocateStart(benchmark::State& state) { locateStarts(state, Played::Clip); }

void firstStart(benchmark::State& state, Played played) {
    measureRuns(state, true, [](RealtimeRun& r) {
        for (double beats = 0.5; beats < 1.5; beats += r.beatsPerBlock())
            r.block(beats, true);
    }, played);
}

void RealtimeClipFirstStart(benchmark::State& state) { firstStart(state, Played::Clip); }

void SampleSeqSteadyBlock(benchmark::State& state) { steadyBlock(state, Played::SampleSequence); }
void SampleSeqAnnouncedRetrigger(benchmark::State& state) { announcedStarts(state, Played::SampleSequence); }
void SampleSeqJumpRetrigger(benchmark::State& state) { locateStarts(state, Played::SampleSequence); }
void SampleSeqFirstStart(benchmark::State& state) { firstStart(state, Played::SampleSequence); }

BENCHMARK(RealtimeClipSteadyBlock)->Arg(128)->Arg(512)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RealtimeClipAnnouncedStart)->Arg(128)->Arg(512)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RealtimeClipStartFromStop)->Arg(128)->Arg(512)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RealtimeClipLocateStart)->Arg(128)->Arg(512)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RealtimeClipFirstStart)->Arg(128)->Arg(512)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SampleSeqSteadyBlock)->Arg(128)->Arg(512)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SampleSeqAnnouncedRetrigger)->Arg(128)->Arg(512)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SampleSeqJumpRetrigger)->Arg(128)->Arg(512)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SampleSeqFirstStart)->Arg(128)->Arg(512)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
