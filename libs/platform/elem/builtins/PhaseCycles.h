#pragma once
// A steady phasor at an audio rate, one cycle (wrap to wrap) at a time, each phase turned into a sample
// by the caller's shape and kept until played. The phase it carries (where a cycle wraps, where it is
// asked for) is the sum sample by sample, bit for bit: within a binade that sum is phase + k d (see
// PhaseRun.h), so only the entries into a cycle's binades, a handful, wait on each other, at counts
// predicted from the step and confirmed by the exact values. The samples between come from the cycle's
// first phase plus k steps, within 1e-13 of the sum, in a loop that vectorises: their floats are the
// sum's but where the two fall either side of a rounding point. One instance serves one shape.
//
// A shape is called as shape(phase) and gives shape.inner(phase), the same value computed for less,
// for phases within [shape.edge, 1 - shape.edge].

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace elem::builtin {

class PhaseCycles {
public:
    // The steps it takes: cycles of 4 to 1,025 samples.
    static constexpr double slowest = 0x1p-10, fastest = 0x1p-2;

    PhaseCycles() : samples(capacity) {}

    // Starts from `phase` (in [0, 1)) at `step` (within [slowest, fastest)).
    void start(double phase, double step) {
        if (step != cycleStep)
            prepare(step);
        startPhase = phase;
        restart = true;
    }

    // Writes the shapes of the next n phases at `step` to `out` (a new step goes on from where the
    // last one ended).
    template <typename Sample, typename Shape>
    [[gnu::always_inline]] void render(double step, Sample* out, std::size_t n, Shape shape) {
        if (step != cycleStep)
            start(phase(), step);
        if (restart)
            startAt(startPhase, shape);
        for (std::size_t i = 0; i < n;) {
            if (position == length)
                startAt(residue, shape);
            const std::size_t count = std::min(length - position, n - i);
            std::copy_n(samples.data() + position, count, out + i);
            position += count;
            i += count;
        }
    }

    // The phase the next sample would take.
    double phase() const { return restart ? startPhase : phaseAt(position); }

    // For a node that plays its steady audio rates through these cycles and its other blocks by its own
    // sums: a block at `step` that the cycles take (steady, within [slowest, fastest)) is rendered here,
    // from `nodePhase` at the first such block, and answers true; any other block first hands the phase
    // the cycles held back to `nodePhase`, and answers false.
    template <typename Sample, typename Shape>
    [[gnu::always_inline]] bool renderSteady(double& nodePhase, bool steady, double step, Sample* out, std::size_t n,
                                             Shape shape) {
        if (steady && step >= slowest && step < fastest) {
            if (!holding)
                start(nodePhase, step);
            holding = true;
            render(step, out, n, shape);
            return true;
        }
        if (holding)
            nodePhase = phase();
        holding = false;
        return false;
    }

    // The node's own phase was reset: the cycles hold none.
    void drop() { holding = false; }

private:
    static constexpr std::size_t capacity = 1024 + 16;   // a cycle and the fill's overrun
    static constexpr int maxBinades = 12;

    static double lowOf(double x) {
        return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) & 0x7ff0000000000000u);
    }
    static int exponentOf(double x) { return static_cast<int>(std::bit_cast<std::uint64_t>(x) >> 52); }

    // The binades from the step's up to [0.5, 1): where each starts, the step on its grid, and whether
    // the step lies halfway between two of its points (rounding then depends on the phase). The step's
    // own binade holds one phase of a cycle at most (the next lies a step on, in the binade above), whose
    // sum the step on the grid gives as well.
    void prepare(double step) {
        cycleStep = step;
        perStep = 1.0 / step;
        stepExponent = exponentOf(step);
        binades = std::min(1022 - stepExponent + 1, maxBinades);
        double low = lowOf(step);
        for (int j = 0; j < binades; ++j, low *= 2) {
            lows[j] = low;
            const double d = (low + step) - low;
            increments[j] = d;
            sumByStep[j] = std::abs(step - d) == low * 0x1p-53;
        }
    }

    // Fills the cycle from phase p (held at index 0) to the wrap. The binades' entries come first, from
    // predicted counts that the exact values confirm (or the cycle takes the sum sample by sample).
    template <typename Shape>
    [[gnu::always_inline]] void startAt(double p, Shape shape) {
        restart = false;
        position = 0;
        cycleStart = p;
        double entry = p + cycleStep;
        std::size_t m = 1;
        bool wrong = !(p >= 0.0 && p < 1.0);
        first = wrong ? binades : exponentOf(entry) - stepExponent;
        for (int j = first; j < binades; ++j) {
            const double low = lows[j], top = 2 * low;
            const double ahead = std::min(std::ceil((top - p) * perStep), static_cast<double>(capacity));
            const auto next = static_cast<std::size_t>(static_cast<std::int32_t>(ahead));
            const std::size_t count = next > m ? next - m : 1;
            wrong |= next <= m;
            entries[j] = m;
            entryPhases[j] = entry;
            double last = entry, after = entry;
            if (sumByStep[j]) {
                for (std::size_t k = 0; k < count; ++k) {
                    last = after;
                    after += cycleStep;
                }
            } else {
                last = entry + static_cast<double>(count - 1) * increments[j];
                after = last + cycleStep;
            }
            wrong |= !(entry >= low) | !(last < top) | !(after >= top);
            m = next;
            entry = after;
        }
        wrong |= !(entry >= 1.0) | (m > capacity - 8);
        if (wrong)
            return sumSampleBySample(p, shape);
        length = m;
        residue = entry - 1.0;
        // The phases between: p plus k steps, in a loop that vectorises, and the whole shape (a sample
        // more than needed either way) near the edges.
        const auto fill = static_cast<std::int32_t>((m + 7) / 8 * 8);
        float* to = samples.data();
        for (std::int32_t k = 0; k < fill; ++k)
            to[k] = shape.inner(p + static_cast<double>(k) * cycleStep);
        if (shape.edge > 0) {
            const double last = static_cast<double>(m - 1);
            const double head = std::clamp(std::ceil((shape.edge - p) * perStep), 0.0, last);
            for (std::int32_t k = 0; k <= static_cast<std::int32_t>(head); ++k)
                to[k] = shape(p + static_cast<double>(k) * cycleStep);
            const double tail = std::clamp(std::floor((1.0 - shape.edge - p) * perStep) - 1.0, 0.0, last);
            for (auto k = static_cast<std::int32_t>(tail); k < static_cast<std::int32_t>(m); ++k)
                to[k] = shape(p + static_cast<double>(k) * cycleStep);
        }
    }

    template <typename Shape>
    void sumSampleBySample(double p, Shape shape) {
        first = binades;   // phaseAt sums from the start
        std::size_t m = 0;
        do {
            samples[m++] = shape(p);
            p += cycleStep;
        } while (p < 1.0 && m < capacity);
        length = m;
        residue = p - std::floor(p);
    }

    // The exact phase at index m of the cycle.
    double phaseAt(std::size_t m) const {
        if (m == length)
            return residue;
        if (m == 0)
            return cycleStart;
        int j = binades - 1;
        while (j >= first && entries[j] > m)
            --j;
        if (j < first) {
            double x = cycleStart;
            for (std::size_t k = 0; k < m; ++k)
                x += cycleStep;
            return x;
        }
        if (!sumByStep[j])
            return entryPhases[j] + static_cast<double>(m - entries[j]) * increments[j];
        double x = entryPhases[j];
        for (std::size_t k = entries[j]; k < m; ++k)
            x += cycleStep;
        return x;
    }

    std::vector<float> samples;   // the cycle's shapes
    double cycleStep = 0, perStep = 0;
    int stepExponent = 0, binades = 0;
    double lows[maxBinades] = {}, increments[maxBinades] = {};
    bool sumByStep[maxBinades] = {};

    double startPhase = 0;   // where a start asked to begin
    bool restart = false;
    bool holding = false;   // whether the node's phase is held here (renderSteady)
    double cycleStart = 0, residue = 0;   // the cycle's first phase, the one past its wrap
    std::size_t length = 0, position = 0;
    int first = 0;   // the first binade entered after index 0
    std::size_t entries[maxBinades] = {};
    double entryPhases[maxBinades] = {};
};

} // namespace elem::builtin
