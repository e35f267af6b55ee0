#include "elem/builtins/FilterNodes.h"

#include "elem/builtins/NodeHelpers.h"
#include "elem/builtins/ResetRequest.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <span>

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
    using FilterNode<FloatType, 2>::FilterNode;

private:
    void render(const BlockContext<FloatType>& context) override {
        const FloatType* p = context.inputData[0];
        const FloatType* x = context.inputData[1];
        for (std::size_t i = 0; i < context.numSamples; ++i) {
            y = x[i] + p[i] * y;
            context.outputData[0][i] = static_cast<FloatType>(y);
        }
    }
    void clear() override { y = 0; }

    double y = 0;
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

// tan(pi fc / sr): the prewarped gain of a trapezoidal integrator, fc kept below Nyquist.
double warpedGain(double fc, double sampleRate) {
    const double nyquistSafe = std::min(std::max(fc, 0.0), sampleRate * 0.49999);
    return std::tan(std::numbers::pi * nyquistSafe / sampleRate);
}

template <typename FloatType>
class OnePoleNode final : public FilterNode<FloatType, 2> {
public:
    OnePoleNode(NodeId id, double sampleRate, int blockSize) : FilterNode<FloatType, 2>(id, sampleRate, blockSize, modes) {}

private:
    static constexpr const char* modes[] = {"lowpass", "highpass"};

    void render(const BlockContext<FloatType>& context) override {
        const bool highpass = this->currentMode() == 1;
        const FloatType* fc = context.inputData[0];
        const FloatType* x = context.inputData[1];
        for (std::size_t i = 0; i < context.numSamples; ++i) {
            const double g = fc[i];   // tan(pi fc / sr), as "prewarp" outputs it
            const double v = (x[i] - s) * g / (1.0 + g);
            const double lp = v + s;
            s = lp + v;
            context.outputData[0][i] = static_cast<FloatType>(highpass ? x[i] - lp : lp);
        }
    }
    void clear() override { s = 0; }

    double s = 0;
};

template <typename FloatType>
class PrewarpNode final : public GraphNode<FloatType> {
public:
    using GraphNode<FloatType>::GraphNode;

    void process(const BlockContext<FloatType>& context) override {
        if (context.numInputChannels == 0)
            return clearOutput(context);
        const double sr = this->getSampleRate();
        for (std::size_t i = 0; i < context.numSamples; ++i)
            context.outputData[0][i] = static_cast<FloatType>(warpedGain(context.inputData[0][i], sr));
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
    SvfNode(NodeId id, double sampleRate, int blockSize) : FilterNode<FloatType, 3>(id, sampleRate, blockSize, modes) {}

private:
    static constexpr const char* modes[] = {"lowpass", "highpass", "bandpass", "notch", "allpass"};

    void render(const BlockContext<FloatType>& context) override {
        const int m = this->currentMode();
        const FloatType* fc = context.inputData[0];
        const FloatType* q = context.inputData[1];
        const FloatType* x = context.inputData[2];
        for (std::size_t i = 0; i < context.numSamples; ++i) {
            if (fc[i] != lastFc || q[i] != lastQ) {
                lastFc = fc[i];
                lastQ = q[i];
                core.tune(warpedGain(fc[i], this->getSampleRate()), 1.0 / std::max<double>(q[i], 1e-3));
            }
            double band, low;
            core.tick(x[i], band, low);
            const double k = core.k;
            double y;
            switch (m) {
            case 1: y = x[i] - k * band - low; break;
            case 2: y = band; break;
            case 3: y = x[i] - k * band; break;
            case 4: y = x[i] - 2 * k * band; break;
            default: y = low; break;
            }
            context.outputData[0][i] = static_cast<FloatType>(y);
        }
    }
    void clear() override { core.ic1 = core.ic2 = 0; }

    SvfCore core;
    double lastFc = -1, lastQ = -1;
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
        const double k = 1.0 / std::max<double>(lastQ, 1e-3);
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
