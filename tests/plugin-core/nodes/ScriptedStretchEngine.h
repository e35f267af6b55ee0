#pragma once
// A time-stretch engine for testing the nodes' own logic: it keeps the engine's timing contract with
// latencies the test declares, plays the input back at the speed the counts give (nearest sample, no
// pitch change; after a seek, at the seek's ratio until the counts give another), and records every call.
// It takes a step each time the input since its last restart reaches a multiple of the declared step.

#include <stretch/TimeStretcher.h>

#include <cmath>
#include <vector>

namespace brisel::test {

class ScriptedStretchEngine {
public:
    struct Call {
        enum Kind { Process, Seek, SeekOutput, Flush, Reset, BeginSeek, BeginSeekOutput, FeedAhead } kind;
        int input;
        int output;
    };

    static constexpr double lagShareOfRatio = 1.0;
    static inline int declaredInputLatency = 300;
    static inline int declaredOutputLatency = 200;
    // An engine configured with the short window.
    static inline int declaredShortInputLatency = 120;
    static inline int declaredShortOutputLatency = 80;
    static inline int declaredStepInput = 150;

    void configure(const stretch::Config& c) {
        config = c;
        fed.assign(static_cast<std::size_t>(std::max(c.channels, 0)), {});
    }
    void reset() {
        calls.push_back({ Call::Reset, 0, 0 });
        restart();
        startDue = true;
    }
    void setPitchFactor(float factor) { pitch = factor; }
    float pitchFactor() const { return pitch; }
    int inputLatency() const { return config.shortWindow ? declaredShortInputLatency : declaredInputLatency; }
    int outputLatency() const { return config.shortWindow ? declaredShortOutputLatency : declaredOutputLatency; }
    int blockLength() const { return config.blockLength; }
    int interval() const { return config.interval; }

    void seek(const float* const* history, int count, double ratio) {
        calls.push_back({ Call::Seek, count, 0 });
        restart();
        append(history, count);
        readPosition = count - inputLatency() - outputLatency() / ratio;
        step = 1 / ratio;
    }
    void seekOutput(const float* const* input, int count, double ratio) {
        calls.push_back({ Call::SeekOutput, count, 0 });
        restart();
        append(input, count);
        readPosition = 0;
        step = 1 / ratio;
    }
    // A seek in steps: no start pad, so what is fed ahead is the history and what follows it.
    int beginSeek(int count, double ratio) {
        calls.push_back({ Call::BeginSeek, count, 0 });
        restart();
        readPosition = count - inputLatency() - outputLatency() / ratio;
        step = 1 / ratio;
        return count;
    }
    void beginSeekOutput(double ratio) {
        calls.push_back({ Call::BeginSeekOutput, 0, 0 });
        restart();
        readPosition = 0;
        step = 1 / ratio;
    }
    int startPadDue() const { return 0; }
    std::size_t stepsTaken() const { return steps; }
    int inputBeforeStep() const { return startDue ? 0 : declaredStepInput - 1 - sinceRestart % declaredStepInput; }
    void feedAhead(const float* const* input, int count) {
        calls.push_back({ Call::FeedAhead, count, 0 });
        append(input, count);
    }

    void process(const float* const* input, int inputCount, float* const* output, int outputCount) {
        calls.push_back({ Call::Process, inputCount, outputCount });
        render(input, inputCount, output, outputCount);
    }
    // Its lag follows each call's proportion whatever ratio the caller keeps.
    void process(const float* const* input, int inputCount, float* const* output, int outputCount, double) {
        process(input, inputCount, output, outputCount);
    }
    bool holds(int) const { return false; }   // it makes its output when asked
    void flush(float* const* output, int count) {
        calls.push_back({ Call::Flush, 0, count });
        render(nullptr, static_cast<int>(std::lround(count * step)), output, count);
    }

    std::vector<Call> calls;

private:
    void restart() {
        for (auto& channel : fed)
            channel.clear();
        startDue = false;
        sinceRestart = 0;
    }
    void append(const float* const* input, int count) {
        if ((sinceRestart + count) / declaredStepInput > sinceRestart / declaredStepInput)
            ++steps;
        sinceRestart += count;
        for (std::size_t c = 0; c < fed.size(); ++c)
            for (int j = 0; j < count; ++j)
                fed[c].push_back(input ? input[c][j] : 0.0f);
    }
    void render(const float* const* input, int inputCount, float* const* output, int outputCount) {
        if (outputCount > 0 && inputCount > 0)
            step = double(inputCount) / outputCount;
        if (startDue) {
            restart();
            readPosition = -inputLatency() - outputLatency() * step;
        }
        append(input, inputCount);
        for (int j = 0; j < outputCount; ++j) {
            const double at = std::floor(readPosition);
            for (std::size_t c = 0; c < fed.size(); ++c)
                output[c][j] = at >= 0 && at < double(fed[c].size()) ? fed[c][static_cast<std::size_t>(at)] : 0.0f;
            readPosition += step;
        }
    }

    stretch::Config config;
    std::vector<std::vector<float>> fed;
    double readPosition = 0, step = 1;
    float pitch = 1;
    bool startDue = true;
    int sinceRestart = 0;
    std::size_t steps = 0;
};

} // namespace brisel::test
