#pragma once
// Judges a rendered clip as a listener hears it: where each beat's hit begins, where the sound clicks,
// where it drops out. All three read one channel's second difference x[i+1] - 2 x[i] + x[i-1], which a
// smooth sound keeps small and a step or a hit's attack makes large. The beat clip below is made for it:
// its hits begin on their beat with a large second difference, its bed never has one nor a run of zeros.

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <span>
#include <vector>

namespace brisel::test {

// A test clip: `beats` beats at `bpm`, each beat's first 10 ms a burst of a sine begun at its zero
// crossing over a quiet bed of a lower sine. Both differ by channel (channel c's burst is 1.5 kHz +
// 500 Hz * c at 0.5 / (1 + c), its bed 0.02 at 200 Hz + 50 Hz * c), and each beat's burst is its own
// height (1, 0.6, 0.8, 0.4 times the channel's level, in turn).
juce::AudioBuffer<float> makeBeatClip(double sampleRate, double bpm, int beats = 4, int channels = 2);

inline constexpr double beatClipBurstSeconds = 0.010;

class ClipJudge {
public:
    ClipJudge(std::span<const float> samples, double sampleRate);

    // The first sample within `windowSeconds` either side of `expected` whose second difference reaches
    // a quarter of the hit's scale (the 95th percentile of the window's, which a click's few samples do
    // not move) and at least 2e-3 (the beat clip's quietest hit has 3.5 times that, its bed a hundredth):
    // a stretch engine's faint pre-echo is not the hit. None where the window holds no hit. A 50-sample
    // fade-in reads at most 0.5 ms late, a 10 ms rise more than 1 ms.
    std::optional<double> onsetNear(double expected, double windowSeconds = 0.02) const;

    // Samples in [from, to) whose second difference is above 1e-3 and more than ten times the largest in
    // the 2 ms either side of it (the two samples next to it left out): a step in the sound. A sine's hit
    // begun at its zero crossing or a ramp is no click. Neighbouring samples of one step count once.
    std::vector<long> clicks(long from, long to) const;

    // Runs of exact zeros longer than 2 ms in [from, to): where the first begins and how long it is.
    struct Run {
        long start;
        long length;
    };
    std::vector<Run> dropouts(long from, long to) const;

private:
    double secondDifference(long i) const;   // 0 at either end

    std::span<const float> samples;
    double sampleRate;
};

} // namespace brisel::test
