#include "ClipJudge.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brisel::test {

namespace {

constexpr double hitScale = 1e-3;       // a second difference the bed never reaches, a hit always does
constexpr double onsetScale = 2e-3;     // one that only a hit reaches
constexpr double onsetShare = 0.25;     // of the hit's scale: where it begins
constexpr double clickRatio = 10;
constexpr double clickNeighbourhoodSeconds = 0.002;
constexpr double dropoutSeconds = 0.002;
constexpr float burstHeights[] = { 1.0f, 0.6f, 0.8f, 0.4f };

} // namespace

juce::AudioBuffer<float> makeBeatClip(double sampleRate, double bpm, int beats, int channels) {
    const double samplesPerBeat = 60.0 / bpm * sampleRate;
    const int length = static_cast<int>(std::lround(beats * samplesPerBeat));
    const int burst = static_cast<int>(std::lround(beatClipBurstSeconds * sampleRate));
    juce::AudioBuffer<float> clip(channels, length);
    for (int c = 0; c < channels; ++c) {
        const double burstHz = 1500 + 500 * c, bedHz = 200 + 50 * c, level = 0.5 / (1 + c);
        for (int i = 0; i < length; ++i) {
            const int beat = static_cast<int>(i / samplesPerBeat);
            const int intoBeat = i - static_cast<int>(std::lround(beat * samplesPerBeat));
            double value = 0.02 * std::sin(2 * std::numbers::pi * bedHz * i / sampleRate);
            if (intoBeat >= 0 && intoBeat < burst)
                value += level * burstHeights[beat % std::size(burstHeights)] * std::sin(2 * std::numbers::pi * burstHz * intoBeat / sampleRate);
            clip.setSample(c, i, static_cast<float>(value));
        }
    }
    return clip;
}

ClipJudge::ClipJudge(std::span<const float> samples, double sampleRate) : samples(samples), sampleRate(sampleRate) {}

double ClipJudge::secondDifference(long i) const {
    if (i <= 0 || i + 1 >= static_cast<long>(samples.size()))
        return 0;
    return static_cast<double>(samples[i + 1]) - 2.0 * samples[i] + samples[i - 1];
}

std::optional<double> ClipJudge::onsetNear(double expected, double windowSeconds) const {
    const long window = std::lround(windowSeconds * sampleRate);
    const long from = std::max(1L, std::lround(expected) - window);
    const long to = std::min(static_cast<long>(samples.size()) - 1, std::lround(expected) + window);
    if (to <= from)
        return std::nullopt;
    // The hit's own scale: a few samples of a click do not move the window's 95th percentile.
    std::vector<double> sizes;
    for (long i = from; i < to; ++i)
        sizes.push_back(std::abs(secondDifference(i)));
    auto percentile = sizes.begin() + static_cast<long>(0.95 * static_cast<double>(sizes.size() - 1));
    std::nth_element(sizes.begin(), percentile, sizes.end());
    const double threshold = std::max(onsetScale, onsetShare * *percentile);
    for (long i = from; i < to; ++i)
        if (std::abs(secondDifference(i)) >= threshold)
            return static_cast<double>(i);
    return std::nullopt;
}

std::vector<long> ClipJudge::clicks(long from, long to) const {
    const long around = std::lround(clickNeighbourhoodSeconds * sampleRate);
    from = std::max(from, 1L);
    to = std::min(to, static_cast<long>(samples.size()) - 1);
    std::vector<long> found;
    for (long i = from; i < to; ++i) {
        const double here = std::abs(secondDifference(i));
        if (here <= hitScale)
            continue;
        double elsewhere = 0;
        for (long j = std::max(1L, i - around); j <= i + around && j + 1 < static_cast<long>(samples.size()); ++j)
            if (std::abs(j - i) > 2)
                elsewhere = std::max(elsewhere, std::abs(secondDifference(j)));
        if (here > clickRatio * elsewhere && (found.empty() || i - found.back() > 2))
            found.push_back(i);
    }
    return found;
}

std::vector<ClipJudge::Run> ClipJudge::dropouts(long from, long to) const {
    const long longest = std::lround(dropoutSeconds * sampleRate);
    from = std::max(from, 0L);
    to = std::min(to, static_cast<long>(samples.size()));
    std::vector<Run> runs;
    for (long i = from; i < to;) {
        long end = i;
        while (end < to && samples[end] == 0.0f)
            ++end;
        if (end - i > longest)
            runs.push_back({ i, end - i });
        i = end > i ? end : i + 1;
    }
    return runs;
}

} // namespace brisel::test
