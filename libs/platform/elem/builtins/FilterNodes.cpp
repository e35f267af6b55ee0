/*
 * Recursive audio filters whose poles, cutoffs and gains are signals, read sample by sample or
 * held over a block. The stateful nodes share a base: its process() clears the state when a reset
 * is due, clears the output when inputs are missing, and otherwise hands the block to the node's
 * render(). A mode is set by name and read once per block as an index. Some filters take cheaper
 * paths while inputs hold still, and each path must leave the state from which the next block
 * continues, whichever path that takes. The warping node has no state and supplies the one-pole
 * filter's coefficient.
 */
#include "elem/builtins/FilterNodes.h"

#include "elem/builtins/NodeHelpers.h"
#include "elem/builtins/VectorClones.h"
#include "elem/builtins/ResetRequest.h"
#include "elem/builtins/SvfBlock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

namespace elem {

namespace {

using namespace builtin;

// Filter state is kept in double precision and cleared at the start of a block after a reset. A
// filter with modes takes their names; "mode" then selects one by name.
template <typename FloatType, std::size_t numChildren>
class FilterNode : public ResettableNode<FloatType> {
public:
    // The span only refers to the names, so the array behind it must outlive the node; the derived
    // classes pass static arrays.
    FilterNode(NodeId id, double sampleRate, int blockSize, std::span<const char* const> modeNames = {})
        : ResettableNode<FloatType>(id, sampleRate, blockSize), modes(modeNames) {}

    // A rejected mode returns before the store and before the base class sees the property, so the
    // previous mode stays in force. A filter built without names passes "mode" on like any other
    // key.
    int setProperty(const std::string& key, const js::Value& v) override {
        if (key == "mode" && !modes.empty()) {
            if (!v.isString())
                return wrongType;
            auto it = std::find(modes.begin(), modes.end(), v.getString());
            if (it == modes.end())
                return badValue;
            // The stored value is the name's position in the list, so reordering a list changes
            // what render() selects. Relaxed order is enough because no other data is published
            // along with the index.
            mode.store(static_cast<int>(it - modes.begin()), std::memory_order_relaxed);
        }
        return GraphNode<FloatType>::setProperty(key, v);
    }

    // The reset comes before the input check, so a block with too few inputs still clears the
    // state. Past the check, render() may index inputs 0 to numChildren - 1 without looking.
    void process(const BlockContext<FloatType>& context) final {
        if (this->resetDue())
            clear();
        if (context.numInputChannels < numChildren)
            return clearOutput(context);
        render(context);
    }

protected:
    virtual void render(const BlockContext<FloatType>& context) = 0;
    virtual void clear() = 0;
    int currentMode() const { return mode.load(std::memory_order_relaxed); }

private:
    std::span<const char* const> modes;
    std::atomic<int> mode{0};
};

// The recursion y = x + p y, computed by whichever of several equivalent forms suits the block.
// With p = 0.5, x held at 1 and y starting at 0, each form gives 1, 1.5, 1.75, 1.875.
template <typename FloatType>
class PoleNode final : public FilterNode<FloatType, 2> {
public:
    // The closed form reads one power per sample, so a block must not be longer than the blockSize
    // given here.
    PoleNode(NodeId id, double sampleRate, int blockSize)
        : FilterNode<FloatType, 2>(id, sampleRate, blockSize), powers(static_cast<std::size_t>(std::max(blockSize, 0))) {}

private:
    void render(const BlockContext<FloatType>& context) override { renderBlock(context); }

    // y = x + p y, two samples per step: y'' = (x' + p' x) + (p' p) y, so that the chain each sample
    // waits on is half as long.
    ELEM_VECTOR_CLONES void renderBlock(const BlockContext<FloatType>& context) {
        const FloatType* p = context.inputData[0];
        const FloatType* x = context.inputData[1];
        FloatType* out = context.outputData[0];
        const std::size_t n = context.numSamples;
        std::size_t i = 0;
        // A pole inside (-1, 1) keeps 1 - p above 0 for the division below; a NaN pole fails the
        // comparison too and takes the recursion instead. For p = 0.5, x = 1, y = 0: c = 2 and d =
        // -2, so the outputs are 2 - 1, 2 - 0.5, 2 - 0.25.
        if (n > 0 && inputSteady(context, 0) && inputSteady(context, 1) && std::abs(p[0]) < FloatType(1)) {
            // A steady pole over a steady input (a smoothed envelope between its stages) in closed form:
            // y_k = c + (y - c) p^(k+1), c = x / (1 - p), with the powers of p kept while p holds.
            poweredBy(p[0]);
            const double c = static_cast<double>(x[0]) / (1.0 - static_cast<double>(p[0]));
            const double d = y - c;
            for (std::size_t k = 0; k < n; ++k)
                out[k] = static_cast<FloatType>(c + d * powers[k]);
            // Taken from the double expression rather than from out, so that rounding to the
            // output type does not enter the state.
            y = c + d * powers[n - 1];
            return;
        }
        if (n > 0 && inputConstant(context, 0)) {
            // A steady pole: four samples per step, the three sums within the step off the chain.
            const double p1 = p[0], p2 = p1 * p1, p3 = p2 * p1, p4 = p2 * p2;
            for (; i + 3 < n; i += 4) {
                const double x0 = x[i];
                // a1 to a3 are what the step's own inputs would give from a zero state; the old y
                // then enters each output through a single power of p.
                const double a1 = x[i + 1] + p1 * x0;
                const double a2 = x[i + 2] + p1 * a1;
                const double a3 = x[i + 3] + p1 * a2;
                out[i] = static_cast<FloatType>(x0 + p1 * y);
                out[i + 1] = static_cast<FloatType>(a1 + p2 * y);
                out[i + 2] = static_cast<FloatType>(a2 + p3 * y);
                // y changes only now, because the three outputs above need its value from before
                // the step.
                y = a3 + p4 * y;
                out[i + 3] = static_cast<FloatType>(y);
            }
        }
        // Runs the whole block when the pole moves, or else the up to three samples the loop above
        // left: of 7 samples, four go there, two here and one below.
        for (; i + 1 < n; i += 2) {
            const double p0 = p[i], p1 = p[i + 1], x0 = x[i], x1 = x[i + 1];
            out[i] = static_cast<FloatType>(x0 + p0 * y);
            y = (x1 + p1 * x0) + (p1 * p0) * y;
            out[i + 1] = static_cast<FloatType>(y);
        }
        if (i < n) {
            y = x[i] + p[i] * y;
            out[i] = static_cast<FloatType>(y);
        }
    }
    void clear() override { y = 0; }

    // Makes powers[k] p^(k+1), unless they are already: four chains of products, a vector's worth apart.
    void poweredBy(FloatType p) {
        // The table is filled to its full size whatever the length of the current block, so a
        // later, longer block with the same pole can use it as it stands.
        if (powered && p == poweredPole)
            return;
        const double q = p;
        double power = 1;
        for (std::size_t k = 0; k < std::min<std::size_t>(4, powers.size()); ++k)
            powers[k] = power *= q;
        // step is p^4 once four entries are filled; with fewer, the next loop does not run. For p
        // = 0.5 the table starts 0.5, 0.25, 0.125, 0.0625, and entry 4 is 0.5 * 0.0625 = 0.03125.
        const double step = power;
        for (std::size_t k = 4; k < powers.size(); ++k)
            powers[k] = powers[k - 4] * step;
        powered = true;
        poweredPole = p;
    }

    double y = 0;
    std::vector<double> powers;   // p^(k+1) for k up to the block size, for poweredPole
    FloatType poweredPole = 0;
    bool powered = false;
};

// Follows the rectified input, with attack and release given as pole coefficients, not times: 0
// jumps straight to the new level and 1 holds the old one. From y = 0, an input of -1 with attack
// 0.5 gives 0.5; an input of 0 with release 0.9 then gives 0.45.
template <typename FloatType>
class EnvelopeNode final : public FilterNode<FloatType, 3> {
public:
    using FilterNode<FloatType, 3>::FilterNode;

private:
    void render(const BlockContext<FloatType>& context) override {
        const FloatType* attack = context.inputData[0];
        const FloatType* release = context.inputData[1];
        const FloatType* x = context.inputData[2];
        for (std::size_t i = 0; i < context.numSamples; ++i) {
            const double v = std::abs(x[i]);
            const double p = v > y ? attack[i] : release[i];
            y = v + p * (y - v);
            context.outputData[0][i] = static_cast<FloatType>(y);
        }
    }
    void clear() override { y = 0; }

    double y = 0;
};

// A trapezoidal one-pole filter whose first input is the already warped gain g rather than a
// frequency in Hz. With g = 0.5, s = 0 and x = 1.5, v is 0.5, lp is 0.5 and s becomes 1.
template <typename FloatType>
class OnePoleNode final : public FilterNode<FloatType, 2> {
public:
    OnePoleNode(NodeId id, double sampleRate, int blockSize) : FilterNode<FloatType, 2>(id, sampleRate, blockSize, modes) {}

private:
    static constexpr const char* modes[] = {"lowpass", "highpass", "allpass"};

    void render(const BlockContext<FloatType>& context) override {
        const int m = this->currentMode();
        const FloatType* fc = context.inputData[0];
        const FloatType* x = context.inputData[1];
        for (std::size_t i = 0; i < context.numSamples; ++i) {
            // tan(pi fc / sr), as "prewarp" outputs it, held where the filter stays stable (NaN reads 0)
            const double g = clampedSignal(fc[i], 0.0, 0.9999);
            // As g is at least 0, the divisor is at least 1. v needs s from before this sample,
            // and s must move on only after lp is formed.
            const double v = (x[i] - s) * g / (1.0 + g);
            const double lp = v + s;
            s = lp + v;
            // The highpass is what the lowpass leaves of x, so the two always sum to the input up
            // to rounding, and the allpass is their difference.
            const double hp = x[i] - lp;
            context.outputData[0][i] = static_cast<FloatType>(m == 0 ? lp : m == 1 ? hp : lp - hp);
        }
    }
    void clear() override { s = 0; }

    double s = 0;
};

// tan(pi fc / sr) for any fc, unclamped (negative below 0 Hz, past the pole above Nyquist).
template <typename FloatType>
class PrewarpNode final : public GraphNode<FloatType> {
public:
    using GraphNode<FloatType>::GraphNode;

    // At 48 kHz a cutoff of 12 kHz gives tan(pi / 4) = 1, which "mm1p" then limits to 0.9999.
    void process(const BlockContext<FloatType>& context) override {
        if (context.numInputChannels == 0)
            return clearOutput(context);
        const double sr = this->getSampleRate();
        for (std::size_t i = 0; i < context.numSamples; ++i)
            context.outputData[0][i] = static_cast<FloatType>(std::tan(std::numbers::pi * context.inputData[0][i] / sr));
    }
};

// Trapezoidal state-variable core: band and low outputs for one sample.
struct SvfCore {
    double ic1 = 0, ic2 = 0;
    SvfCoefficients c;

    // Both outputs are computed from the old ic1 and ic2 before either is replaced; moving the
    // update of ic1 up would corrupt low. The coefficients must have been set before the first
    // call.
    void tick(double x, double& band, double& low) {
        const double v3 = x - ic2;
        band = c.a1 * ic1 + c.a2 * v3;
        low = ic2 + c.a2 * ic1 + c.a3 * v3;
        ic1 = 2 * band - ic1;
        ic2 = 2 * low - ic2;
    }
};

template <typename FloatType>
class SvfNode final : public FilterNode<FloatType, 3> {
public:
    SvfNode(NodeId id, double sampleRate, int blockSize) : FilterNode<FloatType, 3>(id, sampleRate, blockSize, modes) {}

private:
    // The position in this list is cast straight to SvfMode, so the order here has to match that
    // enumeration's values.
    static constexpr const char* modes[] = {"lowpass", "highpass", "bandpass", "notch", "allpass"};

    void render(const BlockContext<FloatType>& context) override { renderBlock(context); }

    // Coefficients recomputed, in double precision, only when a steady cutoff or Q changes; a block
    // whose cutoff or Q moves takes each sample's in single precision. (Cloned, so that the look at
    // whether the cutoff holds runs as wide as the filter's own passes.)
    ELEM_VECTOR_CLONES void renderBlock(const BlockContext<FloatType>& context) {
        const FloatType* fc = context.inputData[0];
        const FloatType* q = context.inputData[1];
        const std::size_t n = context.numSamples;
        // The steady path reads fc[0] and q[0], which an empty block does not have.
        if (n == 0)
            return;
        const auto mode = static_cast<SvfMode>(this->currentMode());
        const FloatType* x = context.inputData[2];
        FloatType* out = context.outputData[0];
        if (inputConstant(context, 0) && inputConstant(context, 1)) {
            // tuned forces the first calculation even if the inputs equal the initial 0 of lastFc
            // and lastQ. A NaN compares unequal to itself and so retunes on each steady block.
            if (!tuned || fc[0] != lastFc || q[0] != lastQ)
                retune(fc[0], q[0]);
            filter.filterSteady(steady, x, out, n, mode);
            return;
        }
        filter.filterMoving(fc, q, inputConstant(context, 1), x, out, n, mode, this->getSampleRate());
    }

    // The sample rate is not among the remembered values, so the coefficients hold only as long as
    // it does not change.
    void retune(FloatType fc, FloatType q) {
        lastFc = fc;
        lastQ = q;
        steady = SvfCoefficients::of(svfWarpedGain(fc, this->getSampleRate()), svfDamping(q));
        tuned = true;
    }

    // The coefficients stay, since they depend on the cutoff and Q and not on the signal that has
    // passed.
    void clear() override { filter.clear(); }

    SvfBlock filter;
    SvfCoefficients steady;   // for lastFc and lastQ, once tuned
    FloatType lastFc = 0, lastQ = 0;
    bool tuned = false;
};

// Mixes the input with the band and low outputs of one core, using weights m0 to m2 that set the
// shelf or peak.
template <typename FloatType>
class SvfShelfNode final : public FilterNode<FloatType, 4> {
public:
    SvfShelfNode(NodeId id, double sampleRate, int blockSize) : FilterNode<FloatType, 4>(id, sampleRate, blockSize, modes) {}

private:
    static constexpr const char* modes[] = {"lowshelf", "highshelf", "peak"};

    void render(const BlockContext<FloatType>& context) override {
        const int m = this->currentMode();
        const FloatType* fc = context.inputData[0];
        const FloatType* q = context.inputData[1];
        const FloatType* gainDb = context.inputData[2];
        const FloatType* x = context.inputData[3];
        for (std::size_t i = 0; i < context.numSamples; ++i) {
            // Checked for each sample, so a moving input retunes at once while a steady one costs
            // only comparisons. The new values are stored first because retune() reads the cutoff,
            // Q and gain from these members.
            if (fc[i] != lastFc || q[i] != lastQ || gainDb[i] != lastGain || m != lastMode) {
                lastFc = fc[i];
                lastQ = q[i];
                lastGain = gainDb[i];
                lastMode = m;
                retune(m);
            }
            double band, low;
            core.tick(x[i], band, low);
            context.outputData[0][i] = static_cast<FloatType>(m0 * x[i] + m1 * band + m2 * low);
        }
    }

    void retune(int m) {
        // a is the square root of the linear gain, so a * a is the full boost or cut: 40 dB gives
        // a = 10 and a gain of 100. A low shelf then has m0 = 1 and m2 = 99, which add up to 100
        // for a constant input, where low settles at x and band at 0. At 0 dB a is 1, m1 and m2
        // vanish, and x passes unchanged in each mode.
        const double a = std::pow(10.0, lastGain / 40.0);
        const double g = svfWarpedGain(lastFc, this->getSampleRate());
        const double k = svfDamping(lastQ);
        switch (m) {
        case 0:   // low shelf
            core.c = SvfCoefficients::of(g / a, k);
            m0 = 1;
            m1 = k * (a - 1);
            m2 = a * a - 1;
            break;
        case 1:   // high shelf
            core.c = SvfCoefficients::of(g * a, k);
            m0 = a * a;
            m1 = k * (1 - a) * a;
            m2 = 1 - a * a;
            break;
        default:   // peak
            core.c = SvfCoefficients::of(g, k / a);
            m0 = 1;
            m1 = (k / a) * (a * a - 1);
            m2 = 0;
            break;
        }
    }
    void clear() override { core.ic1 = core.ic2 = 0; }

    SvfCore core;
    double m0 = 1, m1 = 0, m2 = 0;
    double lastFc = -1, lastQ = -1, lastGain = 0;
    // No mode index is negative, so -1 makes the first sample retune whatever its inputs are.
    int lastMode = -1;
};

// A biquad in transposed direct form II. The inputs are b0, b1, b2, a1, a2 and x, with the
// coefficients already divided by a0, and they are read afresh for each sample.
template <typename FloatType>
class BiquadNode final : public FilterNode<FloatType, 6> {
public:
    using FilterNode<FloatType, 6>::FilterNode;

private:
    void render(const BlockContext<FloatType>& context) override {
        const auto* const* in = context.inputData;
        const FloatType* x = in[5];
        for (std::size_t i = 0; i < context.numSamples; ++i) {
            const double y = in[0][i] * x[i] + s1;
            // s1 takes in the s2 of the previous sample, so it has to be updated before s2 is.
            s1 = in[1][i] * x[i] - in[3][i] * y + s2;
            s2 = in[2][i] * x[i] - in[4][i] * y;
            context.outputData[0][i] = static_cast<FloatType>(y);
        }
    }
    void clear() override { s1 = s2 = 0; }

    double s1 = 0, s2 = 0;
};

} // namespace

template <typename FloatType>
void registerFilterNodes(const NodeTypeRegistrar<FloatType>& add) {
    using F = FloatType;
    add("pole", factory<PoleNode<F>>());
    add("env", factory<EnvelopeNode<F>>());
    add("mm1p", factory<OnePoleNode<F>>());
    add("prewarp", factory<PrewarpNode<F>>());
    add("svf", factory<SvfNode<F>>());
    add("svfshelf", factory<SvfShelfNode<F>>());
    add("biquad", factory<BiquadNode<F>>());
}

// The template's body is visible only in this source file, so each sample type in use needs an
// explicit instantiation here.
template void registerFilterNodes<float>(const NodeTypeRegistrar<float>&);

} // namespace elem
