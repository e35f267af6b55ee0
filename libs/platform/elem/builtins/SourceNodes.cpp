#include "elem/builtins/SourceNodes.h"

#include "elem/builtins/NodeHelpers.h"
#include "elem/builtins/PhaseCycles.h"
#include "elem/builtins/PhaseRun.h"
#include "elem/builtins/ResetRequest.h"
#include "elem/builtins/VectorClones.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <variant>
#include <vector>

namespace elem {

namespace {

using namespace builtin;

constexpr double maxChannel = 1 << 20;
constexpr double maxSeed = 9007199254740992.0;   // whole numbers a double holds exactly

template <typename FloatType>
class ConstNode final : public GraphNode<FloatType> {
public:
    using GraphNode<FloatType>::GraphNode;

    int setProperty(const std::string& key, const js::Value& v) override {
        if (key == "value") {
            double x;
            if (int code = readNumber(v, -noLimit, noLimit, x))
                return code;
            value.store(static_cast<FloatType>(x), std::memory_order_relaxed);
        }
        return GraphNode<FloatType>::setProperty(key, v);
    }

    bool rendersSteadyOutput() const override { return true; }

    // Writes only what its kept output lacks: samples past the longest block written since the value
    // last changed (compared bit for bit, so that 0 and -0 differ).
    void process(const BlockContext<FloatType>& context) override {
        markOutputSteady(context, true);
        const FloatType x = value.load(std::memory_order_relaxed);
        std::size_t from = 0;
        if (context.outputsKept && std::bit_cast<Bits>(x) == std::bit_cast<Bits>(written))
            from = std::min(filled, context.numSamples);
        for (std::size_t i = from; i < context.numSamples; ++i)
            context.outputData[0][i] = x;
        written = x;
        filled = std::max(from == 0 ? 0 : filled, context.numSamples);
    }

private:
    using Bits = std::conditional_t<sizeof(FloatType) == 4, std::uint32_t, std::uint64_t>;

    std::atomic<FloatType> value{FloatType(0)};
    FloatType written = 0;     // audio thread: the value the kept output holds
    std::size_t filled = 0;    // audio thread: how many samples of it
};

template <typename FloatType>
class InputNode final : public GraphNode<FloatType> {
public:
    InputNode(NodeId id, double sampleRate, int blockSize, const AudioThreadState<FloatType>& audioState)
        : GraphNode<FloatType>(id, sampleRate, blockSize), audio(audioState) {}

    int setProperty(const std::string& key, const js::Value& v) override {
        if (key == "channel") {
            double c;
            if (int code = readNumber(v, 0, maxChannel, c))
                return code;
            channel.store(static_cast<std::size_t>(c), std::memory_order_relaxed);
        }
        return GraphNode<FloatType>::setProperty(key, v);
    }

    void process(const BlockContext<FloatType>& context) override {
        const std::size_t c = channel.load(std::memory_order_relaxed);
        const FloatType* in = nullptr;
        if (context.numInputChannels > 0)
            in = c < context.numInputChannels ? context.inputData[c] : nullptr;
        else if (c < audio.numInputs && audio.inputs[c])
            in = audio.inputs[c] + audio.inputOffset;
        for (std::size_t i = 0; i < context.numSamples; ++i)
            context.outputData[0][i] = in ? in[i] : FloatType(0);
    }

private:
    const AudioThreadState<FloatType>& audio;
    std::atomic<std::size_t> channel{0};
};

template <typename FloatType>
class SampleRateNode final : public GraphNode<FloatType> {
public:
    using GraphNode<FloatType>::GraphNode;

    void process(const BlockContext<FloatType>& context) override {
        markOutputSteady(context, true);
        const auto sr = static_cast<FloatType>(this->getSampleRate());
        for (std::size_t i = 0; i < context.numSamples; ++i)
            context.outputData[0][i] = sr;
    }
};

template <typename FloatType>
class TimeNode final : public GraphNode<FloatType> {
public:
    TimeNode(NodeId id, double sampleRate, int blockSize, const AudioThreadState<FloatType>& audioState)
        : GraphNode<FloatType>(id, sampleRate, blockSize), audio(audioState) {}

    void process(const BlockContext<FloatType>& context) override {
        for (std::size_t i = 0; i < context.numSamples; ++i)
            context.outputData[0][i] = static_cast<FloatType>(audio.sampleTime + static_cast<std::int64_t>(i));
    }

private:
    const AudioThreadState<FloatType>& audio;
};

// A phasor's samples, as PhaseCycles asks for them.
struct PhaseShape {
    static constexpr double edge = 0;
    float operator()(double p) const { return static_cast<float>(p); }
    float inner(double p) const { return static_cast<float>(p); }
};

// The phase runs in double precision so that long runs keep the exact frequency.
template <typename FloatType, bool withSync>
class PhasorNode final : public ResettableNode<FloatType> {
public:
    using ResettableNode<FloatType>::ResettableNode;

    void process(const BlockContext<FloatType>& context) override { renderBlock(context); }

    ELEM_VECTOR_CLONES void renderBlock(const BlockContext<FloatType>& context) {
        if (this->resetDue()) {
            phase = 0;
            if constexpr (!withSync)
                cycles.drop();
        }
        if (context.numInputChannels == 0)
            return clearOutput(context);
        const double period = 1.0 / this->getSampleRate();
        const FloatType* rate = context.inputData[0];
        const std::size_t n = context.numSamples;
        if constexpr (!withSync) {
            const bool steady = inputConstant(context, 0);
            const double step = steady ? rate[0] * period : 0.0;
            // A steady audio rate: whole cycles, whose phases do not wait on each sum.
            if (cycles.renderSteady(phase, steady, step, context.outputData[0], n, PhaseShape{}))
                return;
            if (steady && std::abs(step) < PhaseCycles::slowest) {
                // A slow steady phasor (a pulse train's, an envelope's): the same sums in long runs that
                // do not wait on each other.
                phase = advancePhases(phase, step, context.outputData[0], n);
                return;
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (withSync && sync(inputOr(context, 1, i, FloatType(0))))
                phase = 0;
            context.outputData[0][i] = static_cast<FloatType>(phase);
            phase += rate[i] * period;
            if (phase >= 1.0 || phase < 0.0)
                phase -= std::floor(phase);
        }
    }

private:
    double phase = 0;
    RisingEdge sync;
    std::conditional_t<withSync, std::monostate, PhaseCycles> cycles;   // for a steady audio rate
};

// Band-limited step correction for a unit jump at phase 0 of a phasor advancing dt per sample (perDt
// is 1 / dt); both sides are computed and one picked, the form a loop vectorises.
inline double polyBlep(double t, double dt, double perDt) {
    const double a = t * perDt;
    const double b = (t - 1.0) * perDt;
    const double rising = a + a - a * a - 1.0;
    const double falling = b * b + b + b + 1.0;
    return t < dt ? rising : t > 1.0 - dt ? falling : 0.0;
}

enum class Shape { Saw, Square, Triangle };

// The smoothed saw, or the smoothed square (what the triangle integrates), at phase t.
template <Shape shape>
double smoothedJumps(double t, double dt, double perDt) {
    if (shape == Shape::Saw)
        return 2.0 * t - 1.0 - polyBlep(t, dt, perDt);
    const double half = t + 0.5 >= 1.0 ? t - 0.5 : t + 0.5;
    return (t < 0.5 ? 1.0 : -1.0) + polyBlep(t, dt, perDt) - polyBlep(half, dt, perDt);
}

// The smoothed saw in single precision from a phase t and its distance to the jump, t - 1 (which a
// float of t alone holds too coarsely near the jump): within 2e-7 of the double form.
inline float smoothedSaw(float t, float fromJump, float dt, float perDt) {
    const float a = t * perDt;
    const float b = fromJump * perDt;
    const float rising = a + a - a * a - 1.0f;
    const float falling = b * b + b + b + 1.0f;
    return 2.0f * t - 1.0f - (t < dt ? rising : -fromJump < dt ? falling : 0.0f);
}

// The shape at a steady frequency (the saw's in single precision), as PhaseCycles asks for it: away
// from its jumps the saw is 2 t - 1 (the same float), the square keeps its whole form.
template <Shape shape>
struct SteadyShape {
    SteadyShape(double step, double perStep)
        : dt(step), perDt(perStep), dtFloat(static_cast<float>(step)), perDtFloat(1.0f / dtFloat),
          edge(shape == Shape::Saw ? step : 0.0) {}

    float operator()(double p) const {
        if constexpr (shape == Shape::Saw)
            return smoothedSaw(static_cast<float>(p), static_cast<float>(p - 1.0), dtFloat, perDtFloat);
        else
            return static_cast<float>(smoothedJumps<shape>(p, dt, perDt));
    }
    float inner(double p) const {
        if constexpr (shape == Shape::Saw)
            return 2.0f * static_cast<float>(p) - 1.0f;
        else
            return (*this)(p);
    }

    double dt, perDt;
    float dtFloat, perDtFloat;
    double edge;
};

// Oscillators at the frequency of child 0 whose jumps are smoothed so that they alias far less than
// their naive forms; the triangle integrates the smoothed square.
template <typename FloatType, Shape shape>
class BlepOscillatorNode final : public ResettableNode<FloatType> {
public:
    BlepOscillatorNode(NodeId id, double sampleRate, int blockSize)
        : ResettableNode<FloatType>(id, sampleRate, blockSize),
          phases(steadyShapes ? static_cast<std::size_t>(std::max(blockSize, 0)) : 0) {}

    void process(const BlockContext<FloatType>& context) override { renderBlock(context); }

    ELEM_VECTOR_CLONES void renderBlock(const BlockContext<FloatType>& context) {
        if (this->resetDue()) {
            phase = 0;
            triangle = 0;
            if constexpr (steadyShapes)
                cycles.drop();
        }
        if (context.numInputChannels == 0)
            return clearOutput(context);
        const double period = 1.0 / this->getSampleRate();
        const std::size_t n = context.numSamples;
        if constexpr (steadyShapes) {
            const bool steady = inputConstant(context, 0);
            const double step = steady ? context.inputData[0][0] * period : 0.0;
            const double dt = std::min(std::abs(step), 0.5), perDt = 1.0 / dt;
            const SteadyShape<shape> shaped{dt, perDt};
            // A steady audio rate: the shapes of whole cycles, whose phases do not wait on each sum,
            // kept until played.
            if (cycles.renderSteady(phase, steady, step, context.outputData[0], n, shaped))
                return;
            if (steady) {
                // Another steady frequency: the phases first, the same sums as below (which decide
                // where the jumps fall), then the shapes in a loop that vectorises (the saw's in single
                // precision).
                phase = advancePhases(phase, step, phases.data(), n);
                for (std::size_t i = 0; i < n; ++i)
                    context.outputData[0][i] = static_cast<FloatType>(shaped(phases[i]));
                return;
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            const double step = context.inputData[0][i] * period;
            const double dt = std::min(std::abs(step), 0.5);
            double y = smoothedJumps<shape>(phase, dt, 1.0 / dt);
            if (shape == Shape::Triangle) {
                // Spans 0 to 2, starting at 0 rising.
                triangle += 4.0 * dt * y;
                y = triangle;
            }
            context.outputData[0][i] = static_cast<FloatType>(y);
            phase += step;
            if (phase >= 1.0 || phase < 0.0)
                phase -= std::floor(phase);
        }
    }

private:
    // The triangle sums each sample's step into its level, so it takes every block sample by sample.
    static constexpr bool steadyShapes = shape != Shape::Triangle;

    double phase = 0;
    double triangle = 0;
    std::vector<double> phases;   // a block's phases, in the steady path
    std::conditional_t<steadyShapes, PhaseCycles, std::monostate> cycles;   // a steady audio rate's shapes
};

// xorshift32: cheap, allocation-free and the same sequence for the same seed.
template <typename FloatType>
class RandomNode final : public GraphNode<FloatType> {
public:
    RandomNode(NodeId id, double sampleRate, int blockSize)
        : GraphNode<FloatType>(id, sampleRate, blockSize), seed(static_cast<std::uint32_t>(id)), state(stateFor(seed)) {}

    int setProperty(const std::string& key, const js::Value& v) override {
        if (key == "seed") {
            double s;
            if (int code = readNumber(v, -maxSeed, maxSeed, s))
                return code;
            seed.store(static_cast<std::uint32_t>(static_cast<std::int64_t>(s)), std::memory_order_relaxed);
            reseed.request();
        }
        return GraphNode<FloatType>::setProperty(key, v);
    }

    void process(const BlockContext<FloatType>& context) override {
        if (reseed.take())
            state = stateFor(seed.load(std::memory_order_relaxed));
        for (std::size_t i = 0; i < context.numSamples; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            context.outputData[0][i] = static_cast<FloatType>((state >> 8) * (1.0 / 16777216.0));
        }
    }

    void reset() override { reseed.request(); }

private:
    static std::uint32_t stateFor(std::uint32_t s) {
        // Spread the seed and keep the state away from the generator's fixed point at 0.
        s = (s ^ 61u) ^ (s >> 16);
        s *= 9u;
        s ^= s >> 4;
        s *= 0x27d4eb2du;
        s ^= s >> 15;
        return s ? s : 0x9e3779b9u;
    }

    std::atomic<std::uint32_t> seed;
    std::uint32_t state;
    ResetRequest reseed;
};

} // namespace

template <typename FloatType>
void registerSourceNodes(const NodeTypeRegistrar<FloatType>& add, const AudioThreadState<FloatType>& audio) {
    using F = FloatType;
    const auto* state = &audio;
    add("const", factory<ConstNode<F>>());
    add("in", [state](NodeId id, double sr, int bs) { return std::make_shared<InputNode<F>>(id, sr, bs, *state); });
    add("sr", factory<SampleRateNode<F>>());
    add("time", [state](NodeId id, double sr, int bs) { return std::make_shared<TimeNode<F>>(id, sr, bs, *state); });
    add("phasor", factory<PhasorNode<F, false>>());
    add("sphasor", factory<PhasorNode<F, true>>());
    add("rand", factory<RandomNode<F>>());
    add("blepsaw", factory<BlepOscillatorNode<F, Shape::Saw>>());
    add("blepsquare", factory<BlepOscillatorNode<F, Shape::Square>>());
    add("bleptriangle", factory<BlepOscillatorNode<F, Shape::Triangle>>());
}

template void registerSourceNodes<float>(const NodeTypeRegistrar<float>&, const AudioThreadState<float>&);

} // namespace elem
