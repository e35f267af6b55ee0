#include "elem/builtins/SampleNodes.h"

#include "elem/SharedPtrHandover.h"
#include "elem/builtins/NodeHelpers.h"
#include "elem/builtins/ResetRequest.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace elem {

namespace {

using namespace builtin;

using Resource = const SharedResource;

// Looks up "path" and hands the resource over; answers the property code.
int publishResource(const js::Value& v, SharedResourceMap& resources, SharedPtrHandover<Resource>& handover) {
    if (!v.isString())
        return wrongType;
    auto resource = resources.get(v.getString());
    if (!resource)
        return badValue;
    handover.publish(std::move(resource));
    return accepted;
}

// Linear interpolation between neighbouring samples; positions outside the data read silence.
float readAt(const BufferView& data, double position) {
    if (!(position >= 0) || data.size == 0)
        return 0.0f;
    const auto i = static_cast<std::size_t>(position);
    if (i >= data.size)
        return 0.0f;
    const float a = data.data[i];
    const float b = i + 1 < data.size ? data.data[i + 1] : a;
    return a + static_cast<float>(position - static_cast<double>(i)) * (b - a);
}

template <typename FloatType>
class SampleNode final : public GraphNode<FloatType> {
public:
    using GraphNode<FloatType>::GraphNode;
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
            if (!v.isNumber())
                return wrongType;
            if (!(v.getNumber() >= 0))
                return badValue;
            (key == "startOffset" ? startOffset : stopOffset).store(v.getNumber(), std::memory_order_relaxed);
        }
        return GraphNode<FloatType>::setProperty(key, v);
    }

    void process(const BlockContext<FloatType>& context) override {
        const auto* resource = samples.current();
        if (resetRequest.take())
            playing = false;
        if (!resource)
            return clearOutput(context);
        const BufferView data = resource->getChannelData(0);
        const double length = static_cast<double>(data.size);
        const double start = std::min(startOffset.load(std::memory_order_relaxed), length);
        const double end = length - std::min(stopOffset.load(std::memory_order_relaxed), length);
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
            context.outputData[0][i] = playing ? static_cast<FloatType>(readAt(data, position)) : FloatType(0);
            if (playing)
                position += inputOr(context, 1, i, FloatType(1));
        }
    }

    void reset() override { resetRequest.request(); }

private:
    enum Mode { Trigger, Gate, Loop };

    SharedPtrHandover<Resource> samples;
    std::atomic<int> mode{Trigger};
    std::atomic<double> startOffset{0};
    std::atomic<double> stopOffset{0};
    ResetRequest resetRequest;

    bool playing = false;
    double position = 0;
    RisingEdge edge;
};

template <typename FloatType>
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
        const BufferView data = resource->getChannelData(0);
        const double last = data.size > 0 ? static_cast<double>(data.size - 1) : 0.0;
        for (std::size_t i = 0; i < context.numSamples; ++i) {
            const double t = std::clamp<double>(context.inputData[0][i], 0.0, 1.0);
            context.outputData[0][i] = static_cast<FloatType>(readAt(data, t * last));
        }
    }

private:
    SharedPtrHandover<Resource> tables;
};

} // namespace

template <typename FloatType>
void registerSampleNodes(const NodeTypeRegistrar<FloatType>& add) {
    add("sample", factory<SampleNode<FloatType>>());
    add("table", factory<TableNode<FloatType>>());
}

template void registerSampleNodes<float>(const NodeTypeRegistrar<float>&);

} // namespace elem
