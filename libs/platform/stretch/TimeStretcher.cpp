#include "TimeStretcher.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace stretch {

namespace {

using RubberBand::RubberBandStretcher;

constexpr RubberBandStretcher::Options engineOptions = RubberBandStretcher::OptionProcessRealTime
                                                       | RubberBandStretcher::OptionEngineFiner
                                                       | RubberBandStretcher::OptionThreadingNever;

// The most input one engine call takes; output is collected after each.
constexpr int chunkLength = 4096;
// The ratios the caller's counts can give, per call; the ring is sized for the longest lag at the largest.
constexpr double largestRatio = 10.0;

// The input by which inputBeforeStep() stays short of what Rubber Band asks for.
constexpr int stepMargin = 4;

bool usableRatio(double ratio) { return std::isfinite(ratio) && ratio > 0; }

// With a pitch and a time ratio both within a hair of 1 (1e-9 off still, 1e-7 not), Rubber Band's R3
// engine takes another path whose level is off near its frequency bands' crossovers: at 48 kHz a sine
// near 470 Hz comes out up to 2 dB louder, at 44.1 kHz one at 500 Hz 2 dB softer. A pitch 1e-6 off 1
// (0.002 cents, far below hearing) keeps the engine on its regular path at every time ratio, also while
// a tempo ramp passes through 1.
constexpr double unityPitchOffset = 1e-6;

double enginePitch(float factor) {
    return std::abs(double(factor) - 1.0) < unityPitchOffset ? 1.0 + unityPitchOffset : double(factor);
}

} // namespace

// Rubber Band's logger: a ring that its calls on the audio thread write and takeReports() reads. Texts
// at the engine's report levels are constants, so keeping the pointer keeps the text.
class TimeStretcher::ReportRing final : public RubberBandStretcher::Logger {
public:
    void log(const char* text) override { push({ text, 0, 0, 0 }); }
    void log(const char* text, double a) override { push({ text, 1, a, 0 }); }
    void log(const char* text, double a, double b) override { push({ text, 2, a, b }); }

    std::size_t take(const std::function<void(const Report&)>& each) {
        const std::size_t end = written.load(std::memory_order_acquire);
        for (std::size_t at = taken.load(std::memory_order_relaxed); at < end; ++at) {
            const Report report = slots[at % slots.size()];
            taken.store(at + 1, std::memory_order_release);
            each(report);
        }
        return lost.exchange(0, std::memory_order_relaxed);
    }

private:
    void push(const Report& report) {
        const std::size_t at = written.load(std::memory_order_relaxed);
        if (at - taken.load(std::memory_order_acquire) >= slots.size()) {
            lost.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        slots[at % slots.size()] = report;
        written.store(at + 1, std::memory_order_release);
    }

    std::array<Report, 32> slots {};
    std::atomic<std::size_t> written { 0 }, taken { 0 };
    std::atomic<std::size_t> lost { 0 };
};

TimeStretcher::TimeStretcher() : reports(std::make_shared<ReportRing>()) {}
TimeStretcher::~TimeStretcher() = default;

std::size_t TimeStretcher::takeReports(const std::function<void(const Report&)>& each) const { return reports->take(each); }

std::size_t TimeStretcher::estimatedBytes(const Config& c) {
    if (c.channels <= 0 || !(c.sampleRate >= 1.0) || !std::isfinite(c.sampleRate))
        return 0;
    // Fitted to what Rubber Band 3.1's R3 engine and the rings here take from 22.05 to 192 kHz and 1 to
    // 8 channels (most of it grows with the rate: the engine's frame sizes do), with a sixteenth to spare;
    // with the short window, its channels take about half as much.
    const double perEngine = c.shortWindow ? 180e3 : 200e3, perEnginePerHz = c.shortWindow ? 66 : 70;
    const double perChannel = c.shortWindow ? 550e3 : 600e3, perChannelPerHz = c.shortWindow ? 17.5 : 33;
    const double rate = std::min(c.sampleRate, 1e7);
    const double channel = perChannel + perChannelPerHz * rate + sizeof(float) * std::max(c.maxOutput, 0);
    const double bytes = (perEngine + perEnginePerHz * rate + c.channels * channel) * (17.0 / 16.0);
    return static_cast<std::size_t>(std::ceil(bytes));
}

void TimeStretcher::configure(const Config& newConfig) {
    config = newConfig;
    config.channels = std::max(config.channels, 0);
    engine.reset();
    inLatency = outLatency = 0;
    fifo.clear();
    scratch.clear();
    if (config.channels == 0 || !(config.sampleRate >= 1.0))
        return;

    const auto options = config.shortWindow ? engineOptions | RubberBandStretcher::OptionWindowShort : engineOptions;
    engine = std::make_unique<RubberBandStretcher>(static_cast<std::size_t>(config.sampleRate), static_cast<std::size_t>(config.channels),
                                                   reports, options, 1.0, 1.0);
    chunk = chunkLength;
    engine->setMaxProcessSize(static_cast<std::size_t>(chunk));
    // The engine's start pad and delay depend on the pitch: the latencies cover an octave either way,
    // with some to spare, since its output comes in steps and a step must not arrive after the sample
    // it belongs to.
    std::size_t pad = 0, delay = 0;
    for (const float pitch : { 0.5f, 2.0f, 1.0f }) {
        engine->setPitchScale(enginePitch(pitch));
        pad = std::max(pad, engine->getPreferredStartPad());
        delay = std::max(delay, engine->getStartDelay());
    }
    appliedPitch = 1.0f;
    const int margin = static_cast<int>(pad / 4);
    inLatency = static_cast<int>(pad) + margin;
    outLatency = static_cast<int>(delay) + 2 * margin + (config.extraLatency ? std::max(config.interval, 0) : 0);

    const auto capacity = static_cast<std::size_t>(std::max(config.maxOutput, 0) + outLatency
                                                   + largestRatio * (inLatency + 2 * chunk) + chunk);
    fifo.assign(static_cast<std::size_t>(config.channels), std::vector<float>(capacity, 0.0f));
    scratch.assign(static_cast<std::size_t>(config.channels), std::vector<float>(static_cast<std::size_t>(chunk), 0.0f));
    silence.assign(std::max(static_cast<std::size_t>(chunk), pad), 0.0f);
    inPointers.assign(static_cast<std::size_t>(config.channels), nullptr);
    outPointers.assign(static_cast<std::size_t>(config.channels), nullptr);
    reset();
}

void TimeStretcher::reset() {
    if (!engine)
        return;
    engine->reset();
    fifoRead = fifoSize = 0;
    dropDue = lateBy = 0;
    startDue = true;
}

void TimeStretcher::seek(const float* const* history, int count, double seekRatio) {
    const int wanted = beginSeek(count, seekRatio);
    feedAhead(nullptr, padDue);
    feed(history, std::max(count, 0) - wanted, wanted);
}

int TimeStretcher::beginSeek(int historyCount, double seekRatio) {
    if (!engine)
        return 0;
    const double r = usableRatio(seekRatio) ? seekRatio : 1.0;
    const int count = std::max(historyCount, 0);
    const auto lag = static_cast<int>(std::llround(inLatency + outLatency / r));
    if (lag <= count) {
        beginRestart(r, 0);
        return lag;
    }
    beginRestart(r, (lag - count) * r);   // history too short: silence before it
    return count;
}

void TimeStretcher::feedAhead(const float* const* input, int count) {
    if (!engine)
        return;
    count = std::max(count, 0);
    if (!input)
        padDue = std::max(padDue - count, 0);
    applyPitch();
    feed(input, 0, count);
}

void TimeStretcher::seekOutput(const float* const* input, int count, double seekRatio) {
    beginSeekOutput(seekRatio);
    feedAhead(nullptr, padDue);
    feedAhead(input, count);
}

void TimeStretcher::beginSeekOutput(double seekRatio) {
    if (engine)
        beginRestart(usableRatio(seekRatio) ? seekRatio : 1.0, 0);
}

void TimeStretcher::process(const float* const* input, int inputCount, float* const* output, int outputCount) {
    process(input, inputCount, output, outputCount, 0.0);
}

void TimeStretcher::process(const float* const* input, int inputCount, float* const* output, int outputCount, double steadyRatio) {
    inputCount = std::max(inputCount, 0);
    outputCount = std::max(outputCount, 0);
    if (!engine) {
        for (int c = 0; c < config.channels; ++c)
            std::fill_n(output[c], outputCount, 0.0f);
        return;
    }
    if (startDue) {
        const double r = inputCount > 0 && outputCount > 0 ? double(outputCount) / inputCount : ratio;
        restart(r, outLatency + inLatency * r);
    }
    applyPitch();
    if (usableRatio(steadyRatio) && steadyRatio != ratio) {
        ratio = steadyRatio;
        engine->setTimeRatio(ratio);
    } else if (!usableRatio(steadyRatio)) {
        applyRatio(inputCount, outputCount);
    }
    feed(input, 0, inputCount);
    const int taken = pop(output, outputCount);
    if (taken < outputCount) {
        // The engine is late: silence now, and once it has more than is asked for, the late part is
        // skipped, so what follows gets its place in time back.
        for (int c = 0; c < config.channels; ++c)
            std::fill(output[c] + taken, output[c] + outputCount, 0.0f);
        lateBy = std::min(lateBy + static_cast<std::size_t>(outputCount - taken), fifo.front().size());
    }
}

int TimeStretcher::inputBeforeStep() const {
    if (!engine)
        return std::numeric_limits<int>::max();
    if (startDue)
        return 0;   // the next call restarts, which takes steps
    // Rubber Band steps once its window holds enough; when it raises the pitch it resamples the input
    // first, so that the window fills by 1 / pitch a sample given. What its resampler holds back makes
    // that count a sample or two short at most, which the margin covers.
    const double pitch = engine->getPitchScale();
    const double required = static_cast<double>(engine->getSamplesRequired()) * std::max(pitch, 1.0);
    return std::max(static_cast<int>(std::floor(required)) - stepMargin, 0);
}

void TimeStretcher::flush(float* const* output, int count) {
    count = std::max(count, 0);
    if (!holds(count)) {
        process(nullptr, static_cast<int>(std::llround(count / ratio)), output, count);
        return;
    }
    pop(output, count);   // made already: what silence fed now would change comes later
}

bool TimeStretcher::holds(int count) const {
    return engine && !startDue && lateBy == 0 && fifoSize >= static_cast<std::size_t>(std::max(count, 0));
}

void TimeStretcher::restart(double newRatio, double silentLead) {
    beginRestart(newRatio, silentLead);
    feedAhead(nullptr, padDue);
}

// A restart without its processing: the engine's start pad is left to feed.
void TimeStretcher::beginRestart(double newRatio, double silentLead) {
    engine->reset();
    fifoRead = fifoSize = 0;
    lateBy = 0;
    ratio = newRatio;
    engine->setTimeRatio(ratio);
    applyPitch();
    dropDue = engine->getStartDelay();
    pushSilence(static_cast<int>(std::llround(silentLead)));
    padDue = static_cast<int>(engine->getPreferredStartPad());
    startDue = false;
}

void TimeStretcher::applyPitch() {
    const float wanted = pendingPitch.load(std::memory_order_relaxed);
    if (wanted == appliedPitch || !(wanted > 0) || !std::isfinite(wanted))
        return;
    appliedPitch = wanted;
    engine->setPitchScale(enginePitch(wanted));
}

void TimeStretcher::applyRatio(int inputCount, int outputCount) {
    if (inputCount == 0 || outputCount == 0)
        return;
    // Each call's own proportion, rounding and all: the engine then makes, summed over the calls, exactly
    // the output asked for, also while the ratio keeps changing (a tempo ramp). An estimate that smooths
    // the counts lags a ramp, and the engine falls behind or runs ahead of the caller for good.
    const double callRatio = double(outputCount) / inputCount;
    if (callRatio != ratio) {
        ratio = callRatio;
        engine->setTimeRatio(ratio);
    }
}

void TimeStretcher::feed(const float* const* input, int offset, int count) {
    for (int done = 0; done < count;) {
        const int n = std::min(chunk, count - done);
        for (int c = 0; c < config.channels; ++c)
            inPointers[static_cast<std::size_t>(c)] = input ? input[c] + offset + done : silence.data();
        engine->process(inPointers.data(), static_cast<std::size_t>(n), false);
        if (engine->available() > 0)
            ++steps;
        collect();
        done += n;
    }
}

void TimeStretcher::collect() {
    const std::size_t capacity = fifo.front().size();
    for (int available = engine->available(); available > 0; available = engine->available()) {
        const int n = std::min(available, chunk);
        for (int c = 0; c < config.channels; ++c)
            outPointers[static_cast<std::size_t>(c)] = scratch[static_cast<std::size_t>(c)].data();
        const auto got = engine->retrieve(outPointers.data(), static_cast<std::size_t>(n));
        const std::size_t dropped = std::min(dropDue, got);
        dropDue -= dropped;
        const std::size_t kept = std::min(got - dropped, capacity - fifoSize);   // a full ring drops the rest
        for (int c = 0; c < config.channels; ++c) {
            const auto& from = scratch[static_cast<std::size_t>(c)];
            auto& ring = fifo[static_cast<std::size_t>(c)];
            for (std::size_t j = 0; j < kept; ++j)
                ring[(fifoRead + fifoSize + j) % capacity] = from[dropped + j];
        }
        fifoSize += kept;
    }
}

void TimeStretcher::pushSilence(int count) {
    const std::size_t capacity = fifo.front().size();
    const std::size_t n = std::min(static_cast<std::size_t>(std::max(count, 0)), capacity - fifoSize);
    for (auto& ring : fifo)
        for (std::size_t j = 0; j < n; ++j)
            ring[(fifoRead + fifoSize + j) % capacity] = 0.0f;
    fifoSize += n;
}

int TimeStretcher::pop(float* const* output, int count) {
    const std::size_t capacity = fifo.front().size();
    if (lateBy > 0 && fifoSize > static_cast<std::size_t>(count)) {
        const std::size_t skipped = std::min(lateBy, fifoSize - static_cast<std::size_t>(count));
        fifoRead = (fifoRead + skipped) % capacity;
        fifoSize -= skipped;
        lateBy -= skipped;
    }
    const std::size_t n = std::min(static_cast<std::size_t>(count), fifoSize);
    for (int c = 0; c < config.channels; ++c) {
        const auto& ring = fifo[static_cast<std::size_t>(c)];
        for (std::size_t j = 0; j < n; ++j)
            output[c][j] = ring[(fifoRead + j) % capacity];
    }
    fifoRead = (fifoRead + n) % capacity;
    fifoSize -= n;
    return static_cast<int>(n);
}

} // namespace stretch
