#pragma once
// The time-stretch engine of the clip and sample-sequence nodes: changes a signal's speed without its
// pitch and its pitch without its speed, in a stream of calls that each consume exactly the input count
// and write exactly the output count asked for (either may be 0); output count over input count is the
// time ratio. Built on Rubber Band's R3 engine in real-time mode, without threads of its own, with its
// standard window or its short one.
//
// Timing: the output lags the input by inputLatency() input samples plus outputLatency() output samples.
// After a reset the lag is filled with silence; after seek() with the sound of the history given; after
// seekOutput() there is none, so the next output starts with the first sample given. When the ratio
// changes on the way, the lag follows the new ratio only in part: it moves by lagShareOfRatio ×
// inputLatency() output samples per unit of ratio change from what it was at the start (measured; the
// share lies between 0.6 and 1 from one ramp to the next).
//
// configure() allocates and runs where the node is built; every other call but setPitchFactor() and
// takeReports() runs on the audio thread and allocates, locks and frees nothing. A configuration with no
// channels or a sample rate of 0 (a runtime built at rate 0) gives an engine that writes silence.
//
// What Rubber Band reports (its warnings and errors) is never written where it arises: the engine keeps
// the reports, and its owner hands them on from another thread with takeReports().

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace RubberBand {
class RubberBandStretcher;
}

namespace stretch {

// One report of Rubber Band's: a text of its own (a constant) and up to two numbers.
struct Report {
    const char* text = nullptr;
    int values = 0;
    double first = 0, second = 0;
};

struct Config {
    int channels = 2;
    int blockLength = 0;        // samples; reported back, the analysis sizes are the engine's own
    int interval = 0;           // samples; likewise
    bool extraLatency = false;  // the output lags one interval more
    double sampleRate = 0;
    int maxOutput = 0;          // the largest output count of one call
    bool shortWindow = false;   // the engine's short window: about half the latency and the cost per
                                // sample, a little less faithful in the lowest frequencies
};

class TimeStretcher {
public:
    TimeStretcher();
    ~TimeStretcher();
    TimeStretcher(const TimeStretcher&) = delete;
    TimeStretcher& operator=(const TimeStretcher&) = delete;

    void configure(const Config& config);

    // The bytes configure() allocates for this configuration, Rubber Band's own included, rounded up:
    // what an owner reserves before it builds an engine.
    static std::size_t estimatedBytes(const Config& config);

    // Forgets all history; the next output starts from silence.
    void reset();

    // Any thread: the factor by which the pitch of the output is the input's, taken up by the next call
    // that processes.
    void setPitchFactor(float factor) { pendingPitch.store(factor, std::memory_order_relaxed); }
    float pitchFactor() const { return pendingPitch.load(std::memory_order_relaxed); }

    static constexpr double lagShareOfRatio = 0.7;

    int inputLatency() const { return inLatency; }
    int outputLatency() const { return outLatency; }
    int blockLength() const { return config.blockLength; }
    int interval() const { return config.interval; }
    int channels() const { return config.channels; }

    // Starts afresh as if the count samples before the next input had been streamed at this ratio: the
    // next output is the sound of history's end delayed by the latencies.
    void seek(const float* const* history, int count, double ratio);

    // seek() in steps, for a start known ahead, so that no one call does all its work: beginSeek() starts
    // afresh at the ratio without processing and answers how many of the count history samples to give
    // (the last ones); feedAhead() then takes, in pieces of any size, first startPadDue() samples of
    // silence (a null input), then those history samples, then any input that follows them, all without
    // output. Once all history is given the engine is where seek() leaves it, with that input streamed.
    int beginSeek(int historyCount, double ratio);
    // Likewise seekOutput(): feedAhead() then takes the start pad and the input seekOutput() would.
    void beginSeekOutput(double ratio);
    int startPadDue() const { return padDue; }
    void feedAhead(const float* const* input, int count);


    // Starts afresh so that the next output begins with the sound of input[0]: the latencies are taken
    // up by these samples (give inputLatency() + outputLatency() / ratio of them).
    void seekOutput(const float* const* input, int count, double ratio);

    // A null input is silence.
    void process(const float* const* input, int inputCount, float* const* output, int outputCount);
    // The same at a ratio the caller keeps, which its counts follow only on average (a carry rounds them):
    // the engine works at that ratio rather than at each call's own proportion.
    void process(const float* const* input, int inputCount, float* const* output, int outputCount, double steadyRatio);

    // The engine's work comes in steps of analysis and synthesis, each taken once enough input has
    // arrived; between them a call only copies. stepsTaken() counts the calls into Rubber Band that took
    // any (one that took several counts once), so that an owner can tell whether its last calls did the
    // costly part. inputBeforeStep(): the input a call may give without taking one (0 when the next
    // call restarts the engine); give a few samples more than that and it takes one.
    std::size_t stepsTaken() const { return steps; }
    int inputBeforeStep() const;

    // Writes the next count samples of what the engine still holds, feeding it silence only for what it
    // has not made yet.
    void flush(float* const* output, int count);

    // Whether the next count output samples are made already: flush() then writes what process() would,
    // whatever input that would take, without a step.
    bool holds(int count) const;

    // Any one thread other than the audio thread: each report since the last call, oldest first, to the
    // function; answers how many more there were than the engine had room to keep.
    std::size_t takeReports(const std::function<void(const Report&)>& each) const;

    class ReportRing;

private:
    void restart(double ratio, double silentLead);
    void beginRestart(double ratio, double silentLead);
    void applyPitch();
    void applyRatio(int inputCount, int outputCount);
    void feed(const float* const* input, int offset, int count);
    void collect();
    void pushSilence(int count);
    int pop(float* const* output, int count);

    Config config;
    std::shared_ptr<ReportRing> reports;
    std::unique_ptr<RubberBand::RubberBandStretcher> engine;
    int inLatency = 0;
    int outLatency = 0;
    int chunk = 0;                   // the most one engine call takes
    std::atomic<float> pendingPitch { 1.0f };
    float appliedPitch = 1.0f;
    double ratio = 1.0;
    bool startDue = true;            // the next process() sets the lag up first
    std::size_t dropDue = 0;         // engine output still to be dropped: its start delay
    int padDue = 0;                  // silence still to be fed after beginSeek(): the engine's start pad
    std::size_t lateBy = 0;          // output samples that came as silence because the engine was late
    std::size_t steps = 0;           // calls into the engine that took steps

    // Output the engine made and nobody took yet, per channel, as a ring.
    std::vector<std::vector<float>> fifo;
    std::size_t fifoRead = 0, fifoSize = 0;
    std::vector<std::vector<float>> scratch;   // one retrieve
    std::vector<float> silence;
    std::vector<const float*> inPointers;
    std::vector<float*> outPointers;
};

} // namespace stretch
