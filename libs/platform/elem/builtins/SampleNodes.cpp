#include "elem/builtins/SampleNodes.h"

#include "elem/SharedPtrHandover.h"
#include "elem/builtins/NodeHelpers.h"
#include "elem/builtins/ResetRequest.h"
#include "elem/builtins/ResourceProperty.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace elem {

namespace {

using namespace builtin;

using Resource = const SharedResource;

// Linear interpolation between neighbouring samples; positions outside the data read silence.
float readAt(const BufferView& data, double position) {
    if (!(position >= 0 && position < static_cast<double>(data.size)))
        return 0.0f;
    const auto i = static_cast<std::size_t>(position);
    const float a = data.data[i];
    const float b = i + 1 < data.size ? data.data[i + 1] : a;
    return a + static_cast<float>(position - static_cast<double>(i)) * (b - a);
}

// "sample" plays channel 0 at the rate of child 1; "mc.sample" plays channel k into output k at the
// rate of "playbackRate".
template <typename FloatType, bool multichannel>
class SampleNode final : public ResettableNode<FloatType> {
public:
    using ResettableNode<FloatType>::ResettableNode;
    using GraphNode<FloatType>::setProperty;

    int setProperty(const std::string& key, const js::Value& v, SharedResourceMap& resources) override {
        if (key == "path") {
            if (int code = publishResource(v, resources, samples))
                return code;
        } else if (key == "mode") {
            if (!v.isString())
                return wrongType;
            const auto& m = v.getString();
            if (m != "trigger" && m != "gate" && m != "loop")
                return badValue;
            mode.store(m == "trigger" ? Trigger : m == "gate" ? Gate : Loop, std::memory_order_relaxed);
        } else if (key == "startOffset" || key == "stopOffset") {
            double samples;
            if (int code = readNumber(v, 0, noLimit, samples))
                return code;
            (key == "startOffset" ? startOffset : stopOffset).store(samples, std::memory_order_relaxed);
        } else if (key == "playbackRate") {
            double rate;
            if (int code = readNumber(v, -noLimit, noLimit, rate))
                return code;
            playbackRate.store(rate, std::memory_order_relaxed);
        }
        return GraphNode<FloatType>::setProperty(key, v);
    }

    void process(const BlockContext<FloatType>& context) override {
        const auto* resource = samples.current();
        if (this->resetDue())
            playing = false;
        if (!resource)
            return clearOutput(context);
        const std::size_t numChannels = multichannel ? context.numOutputChannels : 1;
        const double length = static_cast<double>(resource->numSamples());
        const double start = std::min(startOffset.load(std::memory_order_relaxed), length);
        const double end = length - std::min(stopOffset.load(std::memory_order_relaxed), length);
        const double fixedRate = playbackRate.load(std::memory_order_relaxed);
        const int m = mode.load(std::memory_order_relaxed);

        for (std::size_t i = 0; i < context.numSamples; ++i) {
            const FloatType t = inputOr(context, 0, i, FloatType(0));
            if (edge(t)) {
                playing = end > start;
                position = start;
            }
            if (playing && m != Trigger && !isHigh(t))
                playing = false;
            if (playing && (position >= end || position < start)) {
                if (m == Loop)
                    position = start + std::fmod(std::fmod(position - start, end - start) + (end - start), end - start);
                else
                    playing = false;
            }
            for (std::size_t c = 0; c < numChannels; ++c)
                context.outputData[c][i] =
                    playing ? static_cast<FloatType>(readAt(resource->getChannelData(c), position)) : FloatType(0);
            if (playing)
                position += multichannel ? fixedRate : static_cast<double>(inputOr(context, 1, i, FloatType(1)));
        }
    }

private:
    enum Mode { Trigger, Gate, Loop };

    SharedPtrHandover<Resource> samples;
    std::atomic<int> mode{Trigger};
    std::atomic<double> startOffset{0};
    std::atomic<double> stopOffset{0};
    std::atomic<double> playbackRate{1};

    bool playing = false;
    double position = 0;
    RisingEdge edge;
};

// "table" reads channel 0; "mc.table" reads channel k into output k.
template <typename FloatType, bool multichannel>
class TableNode final : public GraphNode<FloatType> {
public:
    using GraphNode<FloatType>::GraphNode;
    using GraphNode<FloatType>::setProperty;

    int setProperty(const std::string& key, const js::Value& v, SharedResourceMap& resources) override {
        if (key == "path")
            if (int code = publishResource(v, resources, tables))
                return code;
        return GraphNode<FloatType>::setProperty(key, v);
    }

    void process(const BlockContext<FloatType>& context) override {
        const auto* resource = tables.current();
        if (!resource || context.numInputChannels == 0)
            return clearOutput(context);
        const std::size_t numChannels = multichannel ? context.numOutputChannels : 1;
        const std::size_t size = resource->numSamples();
        const double last = size > 0 ? static_cast<double>(size - 1) : 0.0;
        for (std::size_t c = 0; c < numChannels; ++c) {
            const BufferView data = resource->getChannelData(c);
            for (std::size_t i = 0; i < context.numSamples; ++i) {
                const double t = std::clamp<double>(context.inputData[0][i], 0.0, 1.0);
                context.outputData[c][i] = static_cast<FloatType>(readAt(data, t * last));
            }
        }
    }

private:
    SharedPtrHandover<Resource> tables;
};

} // namespace

template <typename FloatType>
void registerSampleNodes(const NodeTypeRegistrar<FloatType>& add) {
    add("sample", factory<SampleNode<FloatType, false>>());
    add("mc.sample", factory<SampleNode<FloatType, true>>());
    add("table", factory<TableNode<FloatType, false>>());
    add("mc.table", factory<TableNode<FloatType, true>>());
}

template void registerSampleNodes<float>(const NodeTypeRegistrar<float>&);

} // namespace elem
