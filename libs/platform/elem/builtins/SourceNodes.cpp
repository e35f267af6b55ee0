#include "elem/builtins/SourceNodes.h"

#include "elem/builtins/NodeHelpers.h"
#include "elem/builtins/ResetRequest.h"

#include <atomic>
#include <cmath>
#include <cstdint>

namespace elem {

namespace {

using namespace builtin;

template <typename FloatType>
class ConstNode final : public GraphNode<FloatType> {
public:
    using GraphNode<FloatType>::GraphNode;

    int setProperty(const std::string& key, const js::Value& v) override {
        if (key == "value") {
            if (!v.isNumber())
                return wrongType;
            value.store(static_cast<FloatType>(v.getNumber()), std::memory_order_relaxed);
        }
        return GraphNode<FloatType>::setProperty(key, v);
    }

    void process(const BlockContext<FloatType>& context) override {
        const FloatType x = value.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < context.numSamples; ++i)
            context.outputData[0][i] = x;
    }

private:
    std::atomic<FloatType> value{FloatType(0)};
};

template <typename FloatType>
class InputNode final : public GraphNode<FloatType> {
public:
    InputNode(NodeId id, double sampleRate, int blockSize, const AudioThreadState<FloatType>& audioState)
        : GraphNode<FloatType>(id, sampleRate, blockSize), audio(audioState) {}

    int setProperty(const std::string& key, const js::Value& v) override {
        if (key == "channel") {
            if (!v.isNumber())
                return wrongType;
            if (!(v.getNumber() >= 0))
                return badValue;
            channel.store(static_cast<std::size_t>(v.getNumber()), std::memory_order_relaxed);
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

// The phase runs in double precision so that long runs keep the exact frequency.
template <typename FloatType, bool withSync>
class PhasorNode final : public GraphNode<FloatType> {
public:
    using GraphNode<FloatType>::GraphNode;

    void process(const BlockContext<FloatType>& context) override {
        if (resetRequest.take())
            phase = 0;
        if (context.numInputChannels == 0)
            return clearOutput(context);
        const double period = 1.0 / this->getSampleRate();
        const FloatType* rate = context.inputData[0];
        for (std::size_t i = 0; i < context.numSamples; ++i) {
            if (withSync && sync(inputOr(context, 1, i, FloatType(0))))
                phase = 0;
            context.outputData[0][i] = static_cast<FloatType>(phase);
            phase += rate[i] * period;
            phase -= std::floor(phase);
        }
    }

    void reset() override { resetRequest.request(); }

private:
    double phase = 0;
    RisingEdge sync;
    ResetRequest resetRequest;
};

// xorshift32: cheap, allocation-free and the same sequence for the same seed.
template <typename FloatType>
class RandomNode final : public GraphNode<FloatType> {
public:
    RandomNode(NodeId id, double sampleRate, int blockSize)
        : GraphNode<FloatType>(id, sampleRate, blockSize), seed(static_cast<std::uint32_t>(id)), state(stateFor(seed)) {}

    int setProperty(const std::string& key, const js::Value& v) override {
        if (key == "seed") {
            if (!v.isNumber())
                return wrongType;
            seed.store(static_cast<std::uint32_t>(static_cast<std::int64_t>(v.getNumber())), std::memory_order_relaxed);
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
}

template void registerSourceNodes<float>(const NodeTypeRegistrar<float>&, const AudioThreadState<float>&);

} // namespace elem
