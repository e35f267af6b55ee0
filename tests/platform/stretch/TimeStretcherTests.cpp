// The time-stretch engine on Rubber Band itself: exact counts per call, pitch and tempo as asked, and
// the stated lag after a reset and after each kind of seek.

#include <stretch/TimeStretcher.h>

#include <rubberband/RubberBandStretcher.h>

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace {

constexpr double rate = 48000;

std::unique_ptr<stretch::TimeStretcher> makeEngine(int channels = 2, double sampleRate = rate, bool shortWindow = false) {
    auto engine = std::make_unique<stretch::TimeStretcher>();
    engine->configure({ channels, int(0.12 * sampleRate), int(0.03 * sampleRate), false, sampleRate, 4096, shortWindow });
    return engine;
}

// A mono signal played through the engine in blocks of `block` output samples at the ratio that
// ratioAt gives for the block's first output sample, with the input counts' rounding carried as a node
// does; both channels get the same signal. Told the steady ratio, the engine works at it rather than at
// each call's rounded proportion.
std::vector<float> stream(stretch::TimeStretcher& engine, const std::vector<float>& input, const std::function<double(std::size_t)>& ratioAt,
                          int block, std::size_t outputLength, std::size_t inputStart = 0, bool steady = false) {
    std::vector<float> out(outputLength + block, 0.0f), right(block);
    std::size_t read = inputStart;
    double carry = 0;
    for (std::size_t done = 0; done < outputLength; done += block) {
        const double want = block / ratioAt(done) + carry;
        const int count = int(want);
        carry = want - count;
        std::vector<float> piece(count, 0.0f);
        for (int j = 0; j < count; ++j)
            piece[j] = read + j < input.size() ? input[read + j] : 0.0f;
        read += count;
        const float* in[2] = { piece.data(), piece.data() };
        float* o[2] = { out.data() + done, right.data() };
        if (steady)
            engine.process(in, count, o, block, ratioAt(done));
        else
            engine.process(in, count, o, block);
    }
    out.resize(outputLength);
    return out;
}

std::vector<float> stream(stretch::TimeStretcher& engine, const std::vector<float>& input, double ratio, int block,
                          std::size_t outputLength, std::size_t inputStart = 0) {
    return stream(engine, input, [ratio](std::size_t) { return ratio; }, block, outputLength, inputStart);
}

std::vector<float> sine(double frequency, std::size_t length, std::size_t from = 0, float level = 0.5f) {
    std::vector<float> s(length, 0.0f);
    for (std::size_t i = from; i < length; ++i)
        s[i] = level * float(std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
    return s;
}

// The first sample whose magnitude reaches the threshold, from `from` on.
long onset(const std::vector<float>& s, std::size_t from = 0, float threshold = 0.1f) {
    for (std::size_t i = from; i < s.size(); ++i)
        if (std::abs(s[i]) >= threshold)
            return long(i);
    return -1;
}

double frequencyOf(const std::vector<float>& s, std::size_t from, std::size_t to) {
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i)
        crossings += (s[i - 1] < 0) != (s[i] < 0);
    return crossings / 2.0 / (double(to - from) / rate);
}

TEST(TimeStretcher, EveryCallWritesExactlyTheCountAskedForWhateverItIsFed) {
    auto engine = makeEngine();
    const auto input = sine(300, 200000);
    std::size_t read = 0;
    const int counts[][2] = { { 512, 512 }, { 0, 300 }, { 700, 0 }, { 1, 4096 }, { 4096, 1 }, { 9000, 2000 }, { 170, 512 }, { 0, 0 } };
    for (int round = 0; round < 6; ++round) {
        for (const auto& [in, out] : counts) {
            std::vector<float> left(out + 8, std::numeric_limits<float>::quiet_NaN()), right(left);
            const float* i[2] = { input.data() + read, input.data() + read };
            float* o[2] = { left.data(), right.data() };
            engine->process(i, in, o, out);
            read += in;
            for (int j = 0; j < out; ++j)
                ASSERT_TRUE(std::isfinite(left[j]) && std::isfinite(right[j])) << in << "->" << out << " sample " << j;
            for (int j = out; j < out + 8; ++j)
                ASSERT_TRUE(std::isnan(left[j]) && std::isnan(right[j])) << in << "->" << out << " wrote past its count";
        }
    }
}

TEST(TimeStretcher, ShiftingTwelveSemitonesDoublesASinesFrequencyAtItsOwnSpeed) {
    for (const double frequency : { 220.0, 441.0, 1000.0 }) {
        auto engine = makeEngine();
        engine->setPitchFactor(float(std::pow(2.0, 12 / 12.0)));
        const auto out = stream(*engine, sine(frequency, 96000), 1.0, 512, 96000);
        EXPECT_NEAR(frequencyOf(out, 24000, 72000), 2 * frequency, 0.02 * frequency) << frequency;
    }
}

// A sine keeps its level whatever the ratio and shift, including ratio 1 with no shift, and at the
// frequencies near the engine's band crossovers (466 Hz at 48 kHz, 500 Hz at 44.1 kHz).
TEST(TimeStretcher, ASineKeepsItsLevelAtEveryRatioAndShift) {
    for (const auto& [sampleRate, frequency] : { std::pair{ 48000.0, 466.0 }, std::pair{ 48000.0, 1000.0 }, std::pair{ 44100.0, 500.0 } }) {
        std::vector<float> input(std::size_t(3 * sampleRate));
        for (std::size_t i = 0; i < input.size(); ++i)
            input[i] = 0.4f * float(std::sin(2 * std::numbers::pi * frequency * double(i) / sampleRate));
        const double inputRms = 0.4 / std::sqrt(2.0);
        for (const double ratio : { 1.0, 0.8, 1.25 }) {
            for (const auto& [shift, shortWindow] : { std::pair{ 0.0, false }, std::pair{ 3.0, false }, std::pair{ 0.0, true }, std::pair{ 3.0, true } }) {
                auto engine = makeEngine(2, sampleRate, shortWindow);
                engine->setPitchFactor(float(std::exp2(shift / 12)));
                const auto out = stream(*engine, input, ratio, 512, std::size_t(2 * sampleRate));
                // The RMS of half a second from 0.2 s past the lag.
                const auto from = std::size_t(engine->outputLatency() + engine->inputLatency() * ratio + 0.2 * sampleRate);
                double sum = 0;
                const auto length = std::size_t(0.5 * sampleRate);
                for (std::size_t i = from; i < from + length; ++i)
                    sum += double(out[i]) * out[i];
                const double gain = 20 * std::log10(std::sqrt(sum / double(length)) / inputRms);
                EXPECT_NEAR(gain, 0.0, 0.5) << sampleRate << " Hz rate, " << frequency << " Hz, ratio " << ratio << ", shift " << shift
                                            << (shortWindow ? ", short window" : "");
            }
        }
    }
}

TEST(TimeStretcher, RatioSetsTheTempoOfAClickTrainAndLeavesItsPitch) {
    // Bursts of a sine every 4800 input samples.
    std::vector<float> clicks(96000, 0.0f);
    for (std::size_t start = 4800; start + 480 < clicks.size(); start += 4800)
        for (std::size_t j = 0; j < 480; ++j)
            clicks[start + j] = 0.6f * float(std::sin(2 * std::numbers::pi * 1000 * double(j) / rate));
    for (const double ratio : { 2.0, 0.8, 1.25 }) {
        auto engine = makeEngine();
        const auto out = stream(*engine, clicks, ratio, 512, std::size_t(80000 * ratio));
        std::vector<long> onsets;
        for (long at = onset(out, 0, 0.2f); at >= 0 && onsets.size() < 12; at = onset(out, std::size_t(at) + std::size_t(3000 * ratio), 0.2f))
            onsets.push_back(at);
        ASSERT_GE(onsets.size(), 8u) << ratio;
        for (std::size_t i = 2; i < onsets.size(); ++i)
            EXPECT_NEAR(double(onsets[i] - onsets[i - 1]), 4800 * ratio, 0.03 * 4800 * ratio) << "ratio " << ratio << " click " << i;
        EXPECT_NEAR(frequencyOf(out, std::size_t(onsets[3]) + 50, std::size_t(onsets[3] + 400 * ratio)), 1000, 60) << ratio;
    }
}

// Where an onset of the input comes out, within 5 ms per unit of ratio (the engine spreads a transient
// over its window, more so the slower it plays).
constexpr double alignmentTolerance = 0.005 * rate;

// Told the ratio it keeps, the engine's lag holds through a long stream of calls whose counts the carry
// rounds in turn up and down (426 and 427 inputs for 512 outputs at 1.2): each click of a train comes
// where the ratio puts it, the last as the first. At each call's own proportion the lag moved by about
// 0.05 % of the time.
TEST(TimeStretcher, ToldTheRatioItKeepsItsLagHoldsThroughRoundedCounts) {
    for (const double ratio : { 1.2, 0.8333 }) {
        auto engine = makeEngine();
        std::vector<float> clicks(std::size_t(1200000 / ratio), 0.0f);
        for (std::size_t at = 4800; at + 200 < clicks.size(); at += 24000)
            for (std::size_t j = 0; j < 200; ++j)
                clicks[at + j] = 0.8f * float(std::sin(2 * M_PI * 1000 * double(j) / rate));
        const auto out = stream(*engine, clicks, [ratio](std::size_t) { return ratio; }, 512, std::size_t(1150000), 0, true);
        std::vector<double> offsets;
        for (std::size_t at = 4800; double(at) * ratio + 20000 < double(out.size()); at += 24000) {
            const double expected = engine->outputLatency() + (double(at) + engine->inputLatency()) * ratio;
            offsets.push_back(double(onset(out, std::size_t(expected - 2000), 0.2f)) - expected);
        }
        ASSERT_GT(offsets.size(), 30u) << ratio;
        EXPECT_NEAR(offsets.back(), offsets.front(), 24) << ratio;
    }
}

TEST(TimeStretcher, AfterAResetTheOutputLagsByBothLatencies) {
    for (const double ratio : { 1.0, 0.8, 1.2 }) {
        auto engine = makeEngine();
        const std::size_t at = 30000;
        const auto out = stream(*engine, sine(500, 200000, at), ratio, 256, 100000);
        const double expected = engine->outputLatency() + (at + engine->inputLatency()) * ratio;
        EXPECT_NEAR(double(onset(out)), expected, alignmentTolerance) << ratio;
    }
}

// While the ratio changes a little in every call (a tempo ramp), the engine makes as much output as is
// asked for: once the ratio holds again, the output lags about as if it had always been at that ratio.
// The engine's own lag moves a little with the ratio (by under 0.4 × inputLatency per unit of ratio
// change, measured); an engine that smoothed the counts would lag the ramp and stay early or late by
// thousands of samples for good.
TEST(TimeStretcher, AfterARatioRampTheOutputLagsAsAtTheNewRatio) {
    for (const auto& [from, to] : { std::pair{ 1.25, 1.5 }, std::pair{ 1.2, 0.8 } }) {
        auto engine = makeEngine();
        const std::size_t rampEnd = 200000, at = std::size_t(240000 / to);
        const auto ratioAt = [&, from = from, to = to](std::size_t done) {
            return done >= rampEnd ? to : from + (to - from) * double(done) / double(rampEnd);
        };
        // Where the input at `at` is due: the output sample at which the stream has consumed it.
        std::size_t consumed = 0;
        double carry = 0, due = 0;
        for (std::size_t done = 0; consumed <= at; done += 512) {
            const double want = 512 / ratioAt(done) + carry;
            const auto count = std::size_t(want);
            carry = want - double(count);
            if (consumed + count > at)
                due = double(done) + double(at - consumed) * ratioAt(done);
            consumed += count;
        }
        const auto out = stream(*engine, sine(500, 400000, at), ratioAt, 512, std::size_t(due + 20000));
        const double expected = due + engine->outputLatency() + engine->inputLatency() * to;
        const double tolerance = alignmentTolerance * std::max(to, 1.0) + 0.4 * engine->inputLatency() * std::abs(to - from);
        EXPECT_NEAR(double(onset(out, std::size_t(due))), expected, tolerance) << from << " to " << to;
    }
}

TEST(TimeStretcher, SeekingTheOutputStartsWithTheFirstSampleGiven) {
    for (const auto& [ratio, shortWindow] : { std::pair{ 1.0, false }, std::pair{ 0.8, false }, std::pair{ 1.2, false }, std::pair{ 2.0, false },
                                              std::pair{ 1.0, true }, std::pair{ 0.8, true }, std::pair{ 2.0, true } }) {
        auto engine = makeEngine(2, rate, shortWindow);
        const auto input = sine(500, 200000, 40000);
        const std::size_t from = 40000 - 2000;   // 2000 input samples before the onset
        const int lead = int(engine->inputLatency() + engine->outputLatency() / ratio);
        const float* in[2] = { input.data() + from, input.data() + from };
        engine->seekOutput(in, lead, ratio);
        const auto out = stream(*engine, input, ratio, 512, 60000, from + std::size_t(lead));
        EXPECT_NEAR(double(onset(out)), 2000 * ratio, alignmentTolerance * std::max(ratio, 1.0)) << ratio << (shortWindow ? ", short window" : "");
    }
}

TEST(TimeStretcher, SeekingWithHistoryContinuesAsIfTheHistoryHadBeenStreamed) {
    // The onset comes after the history, or inside it (its sound is then in the first output).
    for (const double ratio : { 1.0, 0.8, 1.2 }) {
        for (const auto& [historyLength, onsetAfterEnd] : { std::pair{ 7200, 3000 }, std::pair{ 1000, 3000 }, std::pair{ 7200, -1000 } }) {
            auto engine = makeEngine();
            const std::size_t end = 50000;
            const auto input = sine(500, 200000, std::size_t(long(end) + onsetAfterEnd));
            const float* history[2] = { input.data() + end - historyLength, input.data() + end - historyLength };
            engine->seek(history, historyLength, ratio);
            const auto out = stream(*engine, input, ratio, 512, 60000, end);
            const double expected = engine->outputLatency() + (engine->inputLatency() + onsetAfterEnd) * ratio;
            EXPECT_NEAR(double(onset(out)), expected, alignmentTolerance) << ratio << " " << historyLength << " " << onsetAfterEnd;
        }
    }
}

// Either seek taken in steps: the start pad and then the input in pieces of changing size, no output.
void seekInSteps(stretch::TimeStretcher& engine, const float* const* input, int count) {
    for (int size = 1; engine.startPadDue() > 0; size = size * 3 % 1000 + 1)
        engine.feedAhead(nullptr, std::min(size, engine.startPadDue()));
    for (int done = 0, size = 7; done < count; done += size, size = size * 5 % 900 + 1) {
        size = std::min(size, count - done);
        const float* piece[2] = { input[0] + done, input[1] + done };
        engine.feedAhead(piece, size);
    }
}

TEST(TimeStretcher, ASeekTakenInStepsLeavesTheEngineWhereTheSeekDoes) {
    for (const double ratio : { 1.0, 0.8, 1.2 }) {
        for (const auto& [historyLength, onsetAfterEnd] : { std::pair{ 7200, 3000 }, std::pair{ 1000, 3000 }, std::pair{ 7200, -1000 } }) {
            auto engine = makeEngine();
            const std::size_t end = 50000;
            const auto input = sine(500, 200000, std::size_t(long(end) + onsetAfterEnd));
            const int wanted = engine->beginSeek(historyLength, ratio);
            ASSERT_LE(wanted, historyLength);
            const float* history[2] = { input.data() + end - std::size_t(wanted), input.data() + end - std::size_t(wanted) };
            seekInSteps(*engine, history, wanted);
            const auto out = stream(*engine, input, ratio, 512, 60000, end);
            const double expected = engine->outputLatency() + (engine->inputLatency() + onsetAfterEnd) * ratio;
            EXPECT_NEAR(double(onset(out)), expected, alignmentTolerance) << ratio << " " << historyLength << " " << onsetAfterEnd;
        }
        auto engine = makeEngine();
        const auto input = sine(500, 200000, 40000);
        const std::size_t from = 40000 - 2000;
        const int lead = int(engine->inputLatency() + engine->outputLatency() / ratio);
        const float* in[2] = { input.data() + from, input.data() + from };
        engine->beginSeekOutput(ratio);
        seekInSteps(*engine, in, lead);
        const auto out = stream(*engine, input, ratio, 512, 60000, from + std::size_t(lead));
        EXPECT_NEAR(double(onset(out)), 2000 * ratio, alignmentTolerance * std::max(ratio, 1.0)) << ratio;
    }
}

TEST(TimeStretcher, FlushingPlaysOutWhatTheEngineStillHolds) {
    auto engine = makeEngine();
    const auto input = sine(500, 20000);
    auto out = stream(*engine, input, 1.0, 512, 20480);   // the input ends with the stream
    std::vector<float> tail(engine->outputLatency() + engine->inputLatency()), right(tail.size());
    float* o[2] = { tail.data(), right.data() };
    engine->flush(o, int(tail.size()));
    EXPECT_GT(std::abs(tail[100]) + std::abs(tail[200]) + std::abs(tail[300]), 0.1f);
}

// A fade-out's tail takes what the engine made already: where it holds the count, flushing writes what
// processing the stream's next input would, bit for bit, and takes no step; more than it holds, or
// anything after a reset, it does not hold.
TEST(TimeStretcher, WhatItHoldsFlushesAsProcessingWouldWriteItAndTakesNoStep) {
    const auto input = sine(430, 200000);
    for (const auto& [ratio, pitch] : { std::pair{ 0.8, 1.19f }, std::pair{ 1.6, 0.84f }, std::pair{ 1.0, 1.0f } })
        for (const int streamed : { 20, 57, 90 }) {
            auto flushed = makeEngine(), processed = makeEngine();
            flushed->setPitchFactor(pitch);
            processed->setPitchFactor(pitch);
            const std::size_t played = std::size_t(streamed) * 128;
            stream(*flushed, input, ratio, 128, played);
            stream(*processed, input, ratio, 128, played);
            int count = 4096;   // as much as it holds, up to a call's most: more than a step takes
            while (count > 0 && !flushed->holds(count))
                --count;
            ASSERT_GT(count / ratio, processed->inputBeforeStep() + 8) << ratio << ", " << streamed << " blocks";
            EXPECT_FALSE(flushed->holds(100000));
            std::vector<float> a(count), b(count), aRight(count), bRight(count);
            float* intoA[2] = { a.data(), aRight.data() };
            float* intoB[2] = { b.data(), bRight.data() };
            const std::size_t steps = flushed->stepsTaken();
            flushed->flush(intoA, count);
            EXPECT_EQ(flushed->stepsTaken(), steps) << ratio << ", " << streamed << " blocks";
            const std::size_t read = std::size_t(std::lround(double(played) / ratio));
            const float* next[2] = { input.data() + read, input.data() + read };
            processed->process(next, int(count / ratio), intoB, count);
            ASSERT_GT(processed->stepsTaken(), steps);
            for (int j = 0; j < count; ++j)
                ASSERT_TRUE(a[j] == b[j] && aRight[j] == bRight[j]) << ratio << ", " << streamed << " blocks, sample " << j;
            flushed->reset();
            EXPECT_FALSE(flushed->holds(1));
        }
}

// Whatever the process writes to its standard error while the function runs.
std::string standardErrorOf(const std::function<void()>& run) {
    std::fflush(stderr);
    char name[] = "/tmp/stretch-stderr-XXXXXX";
    const int file = mkstemp(name);
    const int saved = dup(2);
    dup2(file, 2);
    run();
    std::fflush(stderr);
    std::cerr.flush();
    dup2(saved, 2);
    close(saved);
    std::string text;
    char chunk[256];
    lseek(file, 0, SEEK_SET);
    for (ssize_t got; (got = read(file, chunk, sizeof chunk)) > 0;)
        text.append(chunk, std::size_t(got));
    close(file);
    unlink(name);
    return text;
}

TEST(TimeStretcher, WhatRubberBandReportsIsKeptForItsOwnerNotWrittenOut) {
    // At report level 1 Rubber Band tells of its set-up and of every change of ratio and pitch, which
    // the calls on the audio thread make.
    RubberBand::RubberBandStretcher::setDefaultDebugLevel(1);
    std::unique_ptr<stretch::TimeStretcher> engine;
    const auto written = standardErrorOf([&] {
        engine = makeEngine();
        engine->setPitchFactor(1.5f);
        for (const double ratio : { 1.0, 1.25, 0.8 })
            stream(*engine, sine(500, 20000), ratio, 512, 8192);
    });
    RubberBand::RubberBandStretcher::setDefaultDebugLevel(0);
    EXPECT_EQ(written, "");
    std::vector<std::string> reports;
    engine->takeReports([&](const stretch::Report& report) { reports.push_back(report.text ? report.text : ""); });
    EXPECT_FALSE(reports.empty());
    std::size_t again = 0;
    engine->takeReports([&](const stretch::Report&) { ++again; });
    EXPECT_EQ(again, 0u) << "each report is handed on once";
}

TEST(TimeStretcher, WithoutARateOrChannelsItWritesSilence) {
    for (const auto& [channels, sampleRate] : { std::pair{ 2, 0.0 }, std::pair{ 0, 48000.0 }, std::pair{ 1, 0.5 } }) {
        auto engine = makeEngine(channels, sampleRate);
        EXPECT_EQ(engine->inputLatency(), 0);
        EXPECT_EQ(engine->outputLatency(), 0);
        std::vector<float> in(64, 1.0f), left(64, 1.0f), right(64, 1.0f);
        const float* i[2] = { in.data(), in.data() };
        float* o[2] = { left.data(), right.data() };
        engine->seek(i, 64, 1.0);
        engine->seekOutput(i, 64, 2.0);
        engine->process(i, 32, o, 64);
        engine->flush(o, 64);
        engine->reset();
        for (int c = 0; c < channels; ++c)
            for (float v : c == 0 ? left : right)
                EXPECT_EQ(v, 0.0f);
    }
}

// An owner that spreads the engine's costly steps over its blocks relies on both queries: a call that
// gives inputBeforeStep() samples takes no step, one of a few samples more takes one, whether the engine
// resamples before its window (a pitch above 1) or after, on either window, at any ratio; after a
// reset the next call restarts the engine, which takes steps whatever it is given.
TEST(TimeStretcher, ACallOfInputBeforeStepTakesNoStepAndAFewSamplesMoreTakeOne) {
    const auto input = sine(300, 400000);
    for (const bool shortWindow : { false, true })
        for (const double pitch : { 0.5, 0.84, 1.0, 1.19, 2.0 })
            for (const double ratio : { 0.5, 0.8, 1.6 }) {
                auto engine = makeEngine(2, rate, shortWindow);
                engine->setPitchFactor(float(pitch));
                EXPECT_EQ(engine->inputBeforeStep(), 0);
                std::vector<float> left(4096), right(4096);
                float* out[2] = { left.data(), right.data() };
                std::size_t read = 0;
                auto give = [&](int count, int output) {
                    const float* in[2] = { input.data() + read, input.data() + read };
                    engine->process(in, count, out, output);
                    read += std::size_t(count);
                };
                give(int(256 / ratio), 256);   // the restart
                for (int round = 0; round < 40; ++round) {
                    const std::size_t before = engine->stepsTaken();
                    const int quiet = engine->inputBeforeStep();
                    give(quiet, 0);
                    ASSERT_EQ(engine->stepsTaken(), before) << shortWindow << ", pitch " << pitch << ", ratio " << ratio << ", round " << round;
                    give(8, 0);
                    ASSERT_EQ(engine->stepsTaken(), before + 1) << shortWindow << ", pitch " << pitch << ", ratio " << ratio << ", round " << round;
                    give(int((100 + 37 * round) / ratio), 100 + 37 * round);   // the calls between vary
                }
                engine->reset();
                EXPECT_EQ(engine->inputBeforeStep(), 0);
            }
}

// What an owner reserves for an engine covers what configuring one takes, without asking for much
// more: a table of windows, rates, channel counts and block sizes, each measured from the allocator.
TEST(TimeStretcher, EstimatedBytesCoverWhatConfigureAllocates) {
    auto allocated = [] {
        const auto info = mallinfo2();
        return info.uordblks + info.hblkhd;
    };
    for (const bool shortWindow : { false, true })
        for (const double sampleRate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
            for (const int channels : { 1, 2, 3, 8 })
                for (const int maxOutput : { 64, 4096 }) {
                    const stretch::Config config { channels, int(0.12 * sampleRate), int(0.03 * sampleRate), false, sampleRate, maxOutput, shortWindow };
                    const std::size_t before = allocated();
                    auto engine = std::make_unique<stretch::TimeStretcher>();
                    engine->configure(config);
                    const auto used = static_cast<double>(allocated() - before);
                    const auto estimate = static_cast<double>(stretch::TimeStretcher::estimatedBytes(config));
                    EXPECT_GE(estimate, used) << shortWindow << ", " << sampleRate << " Hz, " << channels << " channels, " << maxOutput;
                    EXPECT_LE(estimate, 1.25 * used) << shortWindow << ", " << sampleRate << " Hz, " << channels << " channels, " << maxOutput;
                }
    EXPECT_EQ(stretch::TimeStretcher::estimatedBytes({ 0, 0, 0, false, 48000, 512 }), 0u);
    EXPECT_EQ(stretch::TimeStretcher::estimatedBytes({ 2, 0, 0, false, 0, 512 }), 0u);
}

} // namespace
