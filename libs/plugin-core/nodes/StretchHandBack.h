#pragma once
// Hands a start that nothing announced back from the quick engine to a full one. The quick engine plays
// such a start at once; over the blocks that follow, the standby full engine is primed (a seekOutput in
// steps, from a little before) for the source position the quick engine will be heard at a few blocks
// on, and there the full
// engine plays on while the quick one still runs for a short cross-fade: both play the same source at
// the same place, and the gains keep the sum's level, so nothing steps. Audio thread; no allocation.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace brisel {

struct StretchHandBack {
    // While the quick engine plays, the full one is primed with this share of the input more than the
    // quick one takes: the quick engine costs about half a full one.
    static constexpr double feedShare = 2.0;
    static constexpr double crossFadeSeconds = 0.005;

    bool planned = false;
    double ratio = 1;
    std::size_t heard = 0;        // the source position the full engine plays on from
    std::size_t history = 0;      // the source before it the full engine takes up first
    std::size_t blocksLeft = 0;   // blocks still rendered on the quick engine before the hand-over
    std::size_t fadeLength = 0, fadeLeft = 0;
    std::size_t quickPosition = 0;   // where the quick engine reads while it fades out

    // Blocks of n samples that priming `total` input samples at feedShare × n / ratio a block takes,
    // and one more, so that the hand-over block finds the priming done.
    static std::size_t blocksFor(std::size_t total, std::size_t n, double r) {
        const double perBlock = feedShare * static_cast<double>(n) / r;
        return static_cast<std::size_t>(std::ceil(static_cast<double>(total) / std::max(perBlock, 1.0))) + 1;
    }

    void cancel() { planned = false; }
    // No hand-back planned, and none fading: the engines play on as they are.
    void stop() {
        planned = false;
        fadeLeft = 0;
    }
    bool due(double r) const { return planned && blocksLeft == 0 && r == ratio; }
    bool crossFading() const { return fadeLeft > 0; }

    void beginCrossFade(std::size_t quickFrom, double sampleRate) {
        planned = false;
        quickPosition = quickFrom;
        fadeLength = fadeLeft = std::max<std::size_t>(1, static_cast<std::size_t>(crossFadeSeconds * sampleRate));
    }

    // Mixes the quick engine's last output into the first samples of the full engine's, the full one
    // rising from 0 to 1 over the cross-fade. The two engines' phases need not agree (each took up the
    // source afresh at its own start), so the gains keep the sum's power for the correlation the first
    // call finds between them: a linear fade where they agree, an equal-power one where they do not.
    void crossFade(const std::array<float*, 2>& full, const std::array<float*, 2>& quick, std::size_t m) {
        if (fadeLeft == fadeLength)
            correlation = correlationOf(full, quick, m);
        const std::size_t count = std::min(m, fadeLeft);
        const std::size_t done = fadeLength - fadeLeft;
        for (std::size_t j = 0; j < count; ++j) {
            const double a = static_cast<double>(done + j + 1) / static_cast<double>(fadeLength + 1), b = 1.0 - a;
            const double norm = 1.0 / std::sqrt(a * a + b * b + 2.0 * correlation * a * b);
            const double gainQuick = b * norm, excess = (a + b) * norm - 1.0;
            for (std::size_t c = 0; c < 2; ++c) {   // two equal inputs give that input back, to the last bit
                const double f = full[c][j];
                full[c][j] = static_cast<float>(f + (quick[c][j] - f) * gainQuick + f * excess);
            }
        }
        fadeLeft -= count;
    }

private:
    // Opposed phases would ask for gains without bound: the correlation taken is at least this.
    static constexpr double leastCorrelation = -0.5;

    static double correlationOf(const std::array<float*, 2>& x, const std::array<float*, 2>& y, std::size_t m) {
        double xy = 0, xx = 0, yy = 0;
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t j = 0; j < m; ++j) {
                xy += double(x[c][j]) * y[c][j];
                xx += double(x[c][j]) * x[c][j];
                yy += double(y[c][j]) * y[c][j];
            }
        return xx > 0 && yy > 0 ? std::clamp(xy / std::sqrt(xx * yy), leastCorrelation, 1.0) : 1.0;
    }

    double correlation = 1;
};

} // namespace brisel
