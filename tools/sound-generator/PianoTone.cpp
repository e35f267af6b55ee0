/*
 * Builds the tone by adding decaying sine partials into a double-precision mix, fading both ends,
 * then scaling to the requested peak as floats. The scaling comes last because the fades can lower
 * the largest sample.
 */
#include "PianoTone.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brisel::sounds {

namespace {

constexpr double inharmonicity = 0.0004;     // stretches partial n by sqrt(1 + B n^2)
constexpr double strikePosition = 1.0 / 7;   // hammer at a seventh of the string: partial 7 nearly vanishes
constexpr double fundamentalDecaySeconds = 1.6;
constexpr double attackSeconds = 0.003;
constexpr double releaseSeconds = 0.1;
constexpr int maxPartials = 16;

} // namespace

std::vector<float> synthesisePianoTone(const PianoToneSettings& settings) {
    const auto frames = static_cast<size_t>(std::lround(settings.seconds * settings.sampleRate));
    std::vector<double> mix(frames, 0.0);
    for (int n = 1; n <= maxPartials; ++n) {
        const double hz = n * settings.fundamentalHz * std::sqrt(1.0 + inharmonicity * n * n);
        // Partial frequencies rise with n, so the first one near half the sample rate ends the
        // loop; higher ones would alias. At the defaults the limit is 21600 Hz and partial 16 lies
        // near 4395 Hz, so all are kept.
        if (hz >= 0.45 * settings.sampleRate)
            break;
        const double strength = std::abs(std::sin(std::numbers::pi * n * strikePosition)) / std::pow(n, 1.1);
        // Time for the partial to fall to 1/e: 1.6 s for n = 1, 0.256 s for n = 16.
        const double decay = fundamentalDecaySeconds / (1.0 + 0.35 * (n - 1));
        const double step = 2 * std::numbers::pi * hz / settings.sampleRate;
        for (size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / settings.sampleRate;
            mix[i] += strength * std::exp(-t / decay) * std::sin(step * static_cast<double>(i));
        }
    }
    // Raised-cosine edges: the hammer's short attack, and a fade to silence at the sample's end.
    const auto attack = static_cast<size_t>(attackSeconds * settings.sampleRate);
    // Capped at frames so that frames - 1 - i cannot wrap below zero in a very short tone.
    const auto release = std::min(frames, static_cast<size_t>(releaseSeconds * settings.sampleRate));
    for (size_t i = 0; i < std::min(attack, frames); ++i)
        mix[i] *= 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / static_cast<double>(attack));
    for (size_t i = 0; i < release; ++i)
        mix[frames - 1 - i] *= 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / static_cast<double>(release));

    double largest = 0;
    for (const double x : mix)
        largest = std::max(largest, std::abs(x));
    std::vector<float> samples(frames);
    // An empty or silent mix gets scale 0, avoiding a division by zero.
    const double scale = largest > 0 ? settings.peak / largest : 0.0;
    std::transform(mix.begin(), mix.end(), samples.begin(), [scale](double x) { return static_cast<float>(x * scale); });
    return samples;
}

} // namespace brisel::sounds
