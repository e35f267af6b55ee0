#pragma once
// Hands a start that nothing announced back from the quick engine to a full one. The quick engine plays
// such a start at once; over the blocks that follow, the standby full engine is primed (a seekOutput in
// steps, from a little before) for the source position the quick engine will be heard at a few blocks
// on, and there the full engine plays on while the quick one still runs for a short cross-fade: both
// play the same source at the same place, and the gains keep the sum's level, so nothing steps. The
// stretching clip node and the sample sequence's voice both hand back through it; each reads its own
// source. Audio thread; no allocation.

#include "StretchPrimer.h"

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
    // The hand-over is due: the blocks planned have passed at the ratio planned, and the priming is its.
    bool due(double r, const StretchPrimer& primer) const { return planned && blocksLeft == 0 && r == ratio && primer.plans({ heard, r }); }
    bool crossFading() const { return fadeLeft > 0; }
    void endCrossFade() { fadeLeft = 0; }

    // Once a block of n samples while the quick engine plays: plans the hand-back when none is planned at
    // this ratio, then primes the standby engine by this block's share. reading: where the quick engine's
    // input reads now, quickLead ahead of what it plays; lead: the source a full engine's seek takes at
    // the ratio; carry: the part of an input sample the blocks so far consumed beyond their whole counts.
    // read(left, right, from, count) reads the source from position `from` on.
    template <typename Engine, typename Read>
    void prime(Engine& standby, StretchPrimer& primer, std::size_t reading, std::size_t quickLead, std::size_t lead,
               std::size_t n, double r, double carry, Read&& read) {
        if (!planned || ratio != r || !primer.plans({ heard, r })) {
            // The blocks until the hand-over consume their input at this ratio, the carry included; the
            // quick engine is heard that far behind where its input then reads. The full engine takes up
            // the source from as far before that as its start pad (half its longest window), so that its
            // output there has the full level.
            standby.beginSeekOutput(r);
            const auto pad = static_cast<std::size_t>(std::max(standby.startPadDue(), 0));
            planned = true;
            ratio = r;
            blocksLeft = blocksFor(2 * pad + lead, n, r);
            const double consumed = static_cast<double>(blocksLeft - 1) * static_cast<double>(n) / r + carry;
            const std::size_t reached = reading + static_cast<std::size_t>(std::max(consumed, 0.0));
            heard = reached > quickLead ? reached - quickLead : 0;
            history = std::min(pad, heard);
            primer.begin(standby, { heard, r }, history + lead);
        }
        primer.feed(standby, feedShare * static_cast<double>(n) / r, fromHistory(read));
        if (blocksLeft > 0)
            --blocksLeft;
    }

    // The hand-over, when due(): the primed engine of `engines` plays from here, the history's output run
    // off into `discard` (discardLength samples a channel), and the quick engine goes on from quickFrom
    // for the cross-fade. Answers where the full engine's input reads next.
    template <typename Engines, typename Read>
    std::size_t handOver(Engines& engines, StretchPrimer& primer, std::size_t quickFrom, std::size_t lead, double sampleRate,
                         const std::array<float*, 2>& discard, std::size_t discardLength, Read&& read) {
        primer.finish(engines.standby(), fromHistory(read));
        beginCrossFade(quickFrom, sampleRate);
        engines.takePrimed();
        // The engine took the history up only to play at full level from the heard position.
        for (auto left = static_cast<std::size_t>(std::lround(static_cast<double>(history) * ratio)); left > 0 && discardLength > 0;) {
            const std::size_t count = std::min(left, discardLength);
            engines.engine().process(nullptr, 0, discard.data(), static_cast<int>(count));
            left -= count;
        }
        return heard + lead;
    }

    // Through the cross-fade the quick engine plays on from where it read, on the source at full level:
    // count input samples through `in` into m samples of `out`.
    template <typename Engine, typename Read>
    void playQuick(Engine& quick, const std::array<float*, 2>& in, std::size_t count, const std::array<float*, 2>& out,
                   std::size_t m, Read&& read) {
        read(in[0], in[1], quickPosition, count);
        quickPosition += count;
        const std::array<const float*, 2> input { in[0], in[1] };
        quick.process(input.data(), static_cast<int>(count), out.data(), static_cast<int>(m));
    }

    // Mixes the quick engine's last output into the first samples of the full engine's, the full one
    // rising from 0 to 1 over the cross-fade. The two engines' phases need not agree (each took up the
    // source afresh at its own start), so the gains keep the sum's power for the correlation the first
    // call finds between them: a linear fade where they agree, an equal-power one where they do not.
    // channels: 1 where both outputs are one buffer.
    void crossFade(const std::array<float*, 2>& full, const std::array<float*, 2>& quick, std::size_t m, std::size_t channels = 2) {
        if (fadeLeft == fadeLength)
            correlation = correlationOf(full, quick, m, channels);
        const std::size_t count = std::min(m, fadeLeft);
        const std::size_t done = fadeLength - fadeLeft;
        for (std::size_t j = 0; j < count; ++j) {
            const double a = static_cast<double>(done + j + 1) / static_cast<double>(fadeLength + 1), b = 1.0 - a;
            const double norm = 1.0 / std::sqrt(a * a + b * b + 2.0 * correlation * a * b);
            const double gainQuick = b * norm, excess = (a + b) * norm - 1.0;
            for (std::size_t c = 0; c < channels; ++c) {   // two equal inputs give that input back, to the last bit
                const double f = full[c][j];
                full[c][j] = static_cast<float>(f + (quick[c][j] - f) * gainQuick + f * excess);
            }
        }
        fadeLeft -= count;
    }

private:
    void beginCrossFade(std::size_t quickFrom, double sampleRate) {
        planned = false;
        quickPosition = quickFrom;
        fadeLength = fadeLeft = std::max<std::size_t>(1, static_cast<std::size_t>(crossFadeSeconds * sampleRate));
    }

    // The primer's reads, which count from the start of the history on, as reads of the source.
    template <typename Read>
    auto fromHistory(Read& read) const {
        return [&read, from = heard - history](float* left, float* right, std::size_t at, std::size_t count) {
            read(left, right, from + at, count);
        };
    }

    // Opposed phases would ask for gains without bound: the correlation taken is at least this.
    static constexpr double leastCorrelation = -0.5;

    static double correlationOf(const std::array<float*, 2>& x, const std::array<float*, 2>& y, std::size_t m, std::size_t channels) {
        double xy = 0, xx = 0, yy = 0;
        for (std::size_t c = 0; c < channels; ++c)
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
