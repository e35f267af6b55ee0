#include "elem/builtins/FilterNodes.h"

#include "elem/builtins/FastMath.h"
#include "elem/builtins/NodeHelpers.h"
#include "elem/builtins/VectorClones.h"
#include "elem/builtins/ResetRequest.h"

#include <algorithm>
#include <array>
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
    FilterNode(NodeId id, double sampleRate, int blockSize, std::span<const char* const> modeNames = {})
        : ResettableNode<FloatType>(id, sampleRate, blockSize), modes(modeNames) {}

    int setProperty(const std::string& key, const js::Value& v) override {
        if (key == "mode" && !modes.empty()) {
            if (!v.isString())
                return wrongType;
            auto it = std::find(modes.begin(), modes.end(), v.getString());
            if (it == modes.end())
                return badValue;
            mode.store(static_cast<int>(it - modes.begin()), std::memory_order_relaxed);
        }
        return GraphNode<FloatType>::setProperty(key, v);
    }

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

template <typename FloatType>
class PoleNode final : public FilterNode<FloatType, 2> {
public:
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
        if (n > 0 && inputSteady(context, 0) && inputSteady(context, 1) && std::abs(p[0]) < FloatType(1)) {
            // A steady pole over a steady input (a smoothed envelope between its stages) in closed form:
            // y_k = c + (y - c) p^(k+1), c = x / (1 - p), with the powers of p kept while p holds.
            poweredBy(p[0]);
            const double c = static_cast<double>(x[0]) / (1.0 - static_cast<double>(p[0]));
            const double d = y - c;
            for (std::size_t k = 0; k < n; ++k)
                out[k] = static_cast<FloatType>(c + d * powers[k]);
            y = c + d * powers[n - 1];
            return;
        }
        if (n > 0 && inputConstant(context, 0)) {
            // A steady pole: four samples per step, the three sums within the step off the chain.
            const double p1 = p[0], p2 = p1 * p1, p3 = p2 * p1, p4 = p2 * p2;
            for (; i + 3 < n; i += 4) {
                const double x0 = x[i];
                const double a1 = x[i + 1] + p1 * x0;
                const double a2 = x[i + 2] + p1 * a1;
                const double a3 = x[i + 3] + p1 * a2;
                out[i] = static_cast<FloatType>(x0 + p1 * y);
                out[i + 1] = static_cast<FloatType>(a1 + p2 * y);
                out[i + 2] = static_cast<FloatType>(a2 + p3 * y);
                y = a3 + p4 * y;
                out[i + 3] = static_cast<FloatType>(y);
            }
        }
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
        if (powered && p == poweredPole)
            return;
        const double q = p;
        double power = 1;
        for (std::size_t k = 0; k < std::min<std::size_t>(4, powers.size()); ++k)
            powers[k] = power *= q;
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

// The state-variable filters keep their cutoff within 20 Hz and just below Nyquist (the rate over
// 2.0001), and their Q within 0.25 and 20, as the published runtime does.
inline double damping(double q) {
    return 1.0 / clampedSignal(q, 0.25, 20.0);   // NaN reads as the lowest Q
}

// pi fc / sr for such a cutoff: the angle whose tangent is the prewarped gain of a trapezoidal
// integrator.
inline double warpedAngle(double fc, double sampleRate) {
    const double kept = std::min(std::max(fc, 20.0), sampleRate / 2.0001);
    return std::numbers::pi * kept / sampleRate;
}

inline double warpedGain(double fc, double sampleRate) {
    return fastmath::tanQuadrant(warpedAngle(fc, sampleRate));
}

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
            const double v = (x[i] - s) * g / (1.0 + g);
            const double lp = v + s;
            s = lp + v;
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

    void process(const BlockContext<FloatType>& context) override {
        if (context.numInputChannels == 0)
            return clearOutput(context);
        const double sr = this->getSampleRate();
        for (std::size_t i = 0; i < context.numSamples; ++i)
            context.outputData[0][i] = static_cast<FloatType>(std::tan(std::numbers::pi * context.inputData[0][i] / sr));
    }
};

// Trapezoidal state-variable core: band and low outputs for one sample, coefficients recomputed only
// when the frequency or resonance changes.
struct SvfCore {
    double ic1 = 0, ic2 = 0;
    double g = 0, k = 0, a1 = 0, a2 = 0, a3 = 0;

    void tune(double gain, double damping) {
        g = gain;
        k = damping;
        a1 = 1.0 / (1.0 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }

    void tick(double x, double& band, double& low) {
        const double v3 = x - ic2;
        band = a1 * ic1 + a2 * v3;
        low = ic2 + a2 * ic1 + a3 * v3;
        ic1 = 2 * band - ic1;
        ic2 = 2 * low - ic2;
    }
};

template <typename FloatType>
class SvfNode final : public FilterNode<FloatType, 3> {
public:
    SvfNode(NodeId id, double sampleRate, int blockSize)
        : FilterNode<FloatType, 3>(id, sampleRate, blockSize, modes),
          a1(static_cast<std::size_t>(blockSize)), a2(a1.size()), a3(a1.size()), k(a1.size()) {}

private:
    static constexpr const char* modes[] = {"lowpass", "highpass", "bandpass", "notch", "allpass"};

    void render(const BlockContext<FloatType>& context) override { renderBlock(context); }

    ELEM_VECTOR_CLONES void renderBlock(const BlockContext<FloatType>& context) {
        const FloatType* fc = context.inputData[0];
        const FloatType* q = context.inputData[1];
        const std::size_t n = context.numSamples;
        if (n == 0)
            return;
        if (inputConstant(context, 0) && inputConstant(context, 1)) {
            if (fc[0] != lastFc || q[0] != lastQ)
                retune(fc[0], q[0]);
            filter(context, [this](std::size_t) { return core; });
            return;
        }
        // Coefficients that move within the block: all of them first, in passes that vectorise, in
        // single precision (each within 6e-7 of its value, relatively). With g = sin/cos of the warped
        // angle, 1 / (1 + g (g + k)) = cos^2 / (cos^2 + sin (sin + k cos)).
        const double sr = this->getSampleRate();
        if (inputConstant(context, 1))
            std::fill_n(k.begin(), n, damping(q[0]));
        else
            for (std::size_t i = 0; i < n; ++i)
                k[i] = damping(q[i]);
        const double highest = sr / 2.0001, perRate = std::numbers::pi / sr;
        for (std::size_t i = 0; i < n; ++i) {
            const double angle = std::min(std::max<double>(fc[i], 20.0), highest) * perRate;   // as warpedAngle
            const float sine = fastmath::sinQuadrantFloat(static_cast<float>(angle));
            const float cosine = fastmath::sinQuadrantFloat(static_cast<float>(std::numbers::pi / 2 - angle));
            const float scale = 1.0f / (cosine * cosine + sine * (sine + static_cast<float>(k[i]) * cosine));
            a1[i] = cosine * cosine * scale;
            a2[i] = sine * cosine * scale;
            a3[i] = sine * sine * scale;
        }
        filter(context, [this](std::size_t i) {
            SvfCore c;
            c.k = k[i];
            c.a1 = a1[i];
            c.a2 = a2[i];
            c.a3 = a3[i];
            return c;
        });
        retune(fc[n - 1], q[n - 1]);
    }

    void retune(FloatType fc, FloatType q) {
        lastFc = fc;
        lastQ = q;
        core.tune(warpedGain(fc, this->getSampleRate()), damping(q));
    }

    // Runs the filter over the block with the coefficients that tuning(i) holds for sample i. The two
    // integrator states s = (ic1, ic2) follow s' = A s + b x, with A = [[2 a1 - 1, -2 a2], [2 a2, 1 - 2 a3]]
    // and b = (2 a2, 2 a3) (the sums of SvfCore::tick). The recurrence takes two samples per step,
    // s'' = (A' A) s + (A' b x + b' x'), so that the chain each sample waits on is half as long; the
    // state before each sample is kept, and the outputs are formed from it afterwards in a pass that
    // vectorises.
    // (Inlined, so that it takes the instruction set of the renderBlock version that calls it.)
    template <typename Tuning>
    [[gnu::always_inline]] void filter(const BlockContext<FloatType>& context, Tuning tuning) {
        const int m = this->currentMode();
        const FloatType* x = context.inputData[2];
        FloatType* out = context.outputData[0];
        double s1 = core.ic1, s2 = core.ic2;
        for (std::size_t start = 0; start < context.numSamples; start += chunk) {
            const std::size_t len = std::min(chunk, context.numSamples - start);
            const FloatType* xc = x + start;
            auto tuned = [&](std::size_t j) { return tuning(start + j); };
            std::size_t j = 0;
            for (; j + 1 < len; j += 2) {
                const Transition p(tuned(j)), q(tuned(j + 1));
                const double v1 = p.b1 * xc[j], v2 = p.b2 * xc[j];
                held1[j] = s1;
                held2[j] = s2;
                held1[j + 1] = p.a11 * s1 + p.a12 * s2 + v1;
                held2[j + 1] = p.a21 * s1 + p.a22 * s2 + v2;
                const double m11 = q.a11 * p.a11 + q.a12 * p.a21, m12 = q.a11 * p.a12 + q.a12 * p.a22;
                const double m21 = q.a21 * p.a11 + q.a22 * p.a21, m22 = q.a21 * p.a12 + q.a22 * p.a22;
                const double u1 = q.a11 * v1 + q.a12 * v2 + q.b1 * xc[j + 1];
                const double u2 = q.a21 * v1 + q.a22 * v2 + q.b2 * xc[j + 1];
                const double next1 = m11 * s1 + (m12 * s2 + u1);
                const double next2 = m22 * s2 + (m21 * s1 + u2);
                s1 = next1;
                s2 = next2;
            }
            if (j < len) {
                const Transition p(tuned(j));
                held1[j] = s1;
                held2[j] = s2;
                const double next1 = p.a11 * s1 + p.a12 * s2 + p.b1 * xc[j];
                const double next2 = p.a21 * s1 + p.a22 * s2 + p.b2 * xc[j];
                s1 = next1;
                s2 = next2;
            }
            auto output = [&](auto form) {
                for (std::size_t i = 0; i < len; ++i) {
                    const SvfCore c = tuned(i);
                    const double xi = xc[i];
                    const double v3 = xi - held2[i];
                    const double band = c.a1 * held1[i] + c.a2 * v3;
                    const double low = held2[i] + c.a2 * held1[i] + c.a3 * v3;
                    out[start + i] = static_cast<FloatType>(form(xi, c.k, band, low));
                }
            };
            switch (m) {
            case 1: output([](double xi, double k, double band, double low) { return xi - k * band - low; }); break;
            case 2: output([](double, double, double band, double) { return band; }); break;
            case 3: output([](double xi, double k, double band, double) { return xi - k * band; }); break;
            case 4: output([](double xi, double k, double band, double) { return xi - 2 * k * band; }); break;
            default: output([](double, double, double, double low) { return low; }); break;
            }
        }
        core.ic1 = s1;
        core.ic2 = s2;
    }

    // One sample's step of the integrator states: s' = A s + b x.
    struct Transition {
        explicit Transition(const SvfCore& c)
            : a11(2 * c.a1 - 1), a12(-2 * c.a2), a21(2 * c.a2), a22(1 - 2 * c.a3), b1(2 * c.a2), b2(2 * c.a3) {}
        double a11, a12, a21, a22, b1, b2;
    };

    static constexpr std::size_t chunk = 64;   // samples whose states are held at once

    void clear() override { core.ic1 = core.ic2 = 0; }

    SvfCore core;
    double lastFc = -1, lastQ = -1;
    std::vector<double> a1, a2, a3, k;   // per-sample coefficients of a block whose inputs move
    std::array<double, chunk> held1{}, held2{};   // the states before each sample of a chunk
};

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
        const double a = std::pow(10.0, lastGain / 40.0);
        const double g = warpedGain(lastFc, this->getSampleRate());
        const double k = damping(lastQ);
        switch (m) {
        case 0:   // low shelf
            core.tune(g / a, k);
            m0 = 1;
            m1 = k * (a - 1);
            m2 = a * a - 1;
            break;
        case 1:   // high shelf
            core.tune(g * a, k);
            m0 = a * a;
            m1 = k * (1 - a) * a;
            m2 = 1 - a * a;
            break;
        default:   // peak
            core.tune(g, k / a);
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
    int lastMode = -1;
};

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

template void registerFilterNodes<float>(const NodeTypeRegistrar<float>&);

} // namespace elem
