#pragma once
// Comparing two renders of one start through the real time-stretch engine, how a hand-back from the
// quick engine sounds, and a clip that shows where each of its samples came from: a rising tone on the
// first channel, another tone on the second.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace brisel::test {

// At 48 kHz.
inline float chirps(int channel, std::size_t i) {
    const double f = channel == 0 ? 1900.0 + double(i) * 0.01 : 2700.0;
    return 0.5f * float(std::sin(2 * M_PI * f * double(i) / 48000.0));
}

// Whether two renders of one start sound the same: the same first sample heard, the same waveform over
// its first 1000 samples (the engine's phases then wander apart with the pieces its input came in), and
// the same level and pitch in every window of 1024 samples after that.
inline testing::AssertionResult soundsTheSame(const std::vector<float>& a, const std::vector<float>& b) {
    const auto onset = [](const std::vector<float>& s) {
        return std::size_t(std::find_if(s.begin(), s.end(), [](float v) { return std::abs(v) > 0.01f; }) - s.begin());
    };
    const std::size_t start = onset(b);
    if (start == b.size() || onset(a) != start)
        return testing::AssertionFailure() << "first sample heard at " << onset(a) << ", not " << start;
    for (std::size_t j = start; j < std::min(start + 1000, b.size()); ++j)
        if (std::abs(a[j] - b[j]) > 5e-3)
            return testing::AssertionFailure() << "sample " << j << ": " << a[j] << " against " << b[j];
    for (std::size_t from = start; from + 1024 <= b.size(); from += 1024) {
        double levelA = 0, levelB = 0;
        int crossingsA = 0, crossingsB = 0;
        for (std::size_t j = from + 1; j < from + 1024; ++j) {
            levelA += double(a[j]) * a[j];
            levelB += double(b[j]) * b[j];
            crossingsA += (a[j - 1] < 0) != (a[j] < 0);
            crossingsB += (b[j - 1] < 0) != (b[j] < 0);
        }
        if (std::abs(std::sqrt(levelA) - std::sqrt(levelB)) > 0.05 * std::sqrt(levelB) || std::abs(crossingsA - crossingsB) > 2)
            return testing::AssertionFailure() << "the window from " << from << ": level " << std::sqrt(levelA) << " against "
                                               << std::sqrt(levelB) << ", " << crossingsA << " against " << crossingsB << " crossings";
    }
    return testing::AssertionSuccess();
}

// Whether a start on the quick engine sounds as one on a full engine: the first sample heard within 1 ms
// (48 samples, or the samples given) when `sameOnset`, within 1 dB over the first 50 ms and in every window of 1024 samples
// after them, and with the same pitch in those windows.
inline testing::AssertionResult soundsAlike(const std::vector<float>& a, const std::vector<float>& b, bool sameOnset, long onsetTolerance = 48) {
    const auto onset = [](const std::vector<float>& s) {
        return long(std::find_if(s.begin(), s.end(), [](float v) { return std::abs(v) > 0.01f; }) - s.begin());
    };
    if (sameOnset && std::abs(onset(a) - onset(b)) > onsetTolerance)
        return testing::AssertionFailure() << "first sample heard at " << onset(a) << ", not " << onset(b);
    for (std::size_t from = 0; from + 1024 <= b.size(); from += from == 0 ? 2400 : 1024) {
        const std::size_t length = from == 0 ? 2400 : 1024;
        double levelA = 0, levelB = 0;
        int crossingsA = 0, crossingsB = 0;
        for (std::size_t j = from + 1; j < from + length; ++j) {
            levelA += double(a[j]) * a[j];
            levelB += double(b[j]) * b[j];
            crossingsA += (a[j - 1] < 0) != (a[j] < 0);
            crossingsB += (b[j - 1] < 0) != (b[j] < 0);
        }
        const double dB = 10 * std::log10((levelA + 1e-9) / (levelB + 1e-9));
        if (std::abs(dB) >= 1.0 || (from > 0 && std::abs(crossingsA - crossingsB) > 2))
            return testing::AssertionFailure() << "the window from " << from << ": " << dB << " dB, " << crossingsA << " against "
                                               << crossingsB << " crossings";
    }
    return testing::AssertionSuccess();
}

// Whether the clicks of two renders, one every `period` output samples, come out at the same places:
// the loudest sample of each such stretch within 1 ms (48 samples) of the other's once a hand-back at
// output sample handOver is 10 ms past, within 2 ms before.
inline testing::AssertionResult clicksAlign(const std::vector<float>& a, const std::vector<float>& b, std::size_t period, std::size_t handOver) {
    for (std::size_t from = period / 2; from + period <= std::min(a.size(), b.size()); from += period) {
        auto loudest = [&](const std::vector<float>& x) {
            return std::size_t(std::max_element(x.begin() + long(from), x.begin() + long(from + period),
                                                [](float p, float q) { return std::abs(p) < std::abs(q); }) - x.begin());
        };
        const double apart = std::abs(double(loudest(a)) - double(loudest(b)));
        if (apart > (from > handOver + 480 ? 48.0 : 96.0))
            return testing::AssertionFailure() << "the click near " << loudest(b) << " comes " << apart << " samples apart (handed back at "
                                               << handOver << ")";
    }
    return testing::AssertionSuccess();
}

// Whether a sine of this amplitude at 441 Hz goes through a hand-back at output sample handOver with no
// step beyond its own (0.058 of it) and its level within 1 dB in windows of 10 ms (4.41 periods, near
// enough whole) from 40 ms before the hand-over to 40 ms after: no gap, no doubling.
inline testing::AssertionResult sineHandsBackSmoothly(const std::vector<float>& x, float amplitude, std::size_t handOver) {
    float largestStep = 0;
    std::size_t at = 0;
    for (std::size_t i = 1; i < x.size(); ++i)
        if (std::abs(x[i] - x[i - 1]) > largestStep) {
            largestStep = std::abs(x[i] - x[i - 1]);
            at = i;
        }
    if (largestStep >= 0.08f * amplitude)
        return testing::AssertionFailure() << "a step of " << largestStep << " at " << long(at) - long(handOver) << " from the hand-over";
    for (std::size_t from = handOver - 1920; from < handOver + 1920; from += 120) {
        double sum = 0;
        for (std::size_t i = from; i < from + 480; ++i)
            sum += double(x[i]) * x[i];
        const double dB = 20 * std::log10(std::sqrt(sum / 480) / (amplitude / std::sqrt(2.0)));
        if (std::abs(dB) > 1.0)
            return testing::AssertionFailure() << dB << " dB in the window at " << long(from) - long(handOver) << " from the hand-over";
    }
    return testing::AssertionSuccess();
}

} // namespace brisel::test
