#include "elem/builtins/SampleNodes.h"

#include "elem/SharedPtrHandover.h"
#include "elem/builtins/NodeHelpers.h"
#include "elem/builtins/ResetRequest.h"
#include "elem/builtins/ResourceProperty.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

namespace elem {

namespace {

using namespace builtin;

using Resource = const SharedResource;

// Linear interpolation between neighbouring samples; positions outside the data read silence. Past the
// last sample the line runs to silence, or stays at that sample with `holdLast`.
float readAt(const BufferView& data, double position, bool holdLast) {
    if (!(position >= 0 && position < static_cast<double>(data.size)))
        return 0.0f;
    const auto i = static_cast<std::size_t>(position);
    const float a = data.data[i];
    const float b = i + 1 < data.size ? data.data[i + 1] : holdLast ? a : 0.0f;
    return a + static_cast<float>(position - static_cast<double>(i)) * (b - a);
}

// "sample" plays channel 0 at the rate of child 1; "mc.sample" plays channel k into output k at the
// rate of "playbackRate". Between its last sample and the end, "sample" reads towards silence and
// "mc.sample" holds the last sample, as the published runtime reads them.
template <typename FloatType, bool multichannel>
class SampleNode final : public ResettableNode<FloatType> {
public:
    using ResettableNode<FloatType>::ResettableNode;
    using GraphNode<FloatType>::setProperty;

    int setProperty(const std::string& key, const js::Value& v, SharedResourceMap& resources) override {
        if (key == "path") {
            if (int code = publishResource(v, resources, samples))
                return code;
            newPath.request();   // silent until the next trigger, which starts from silence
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
        if (this->resetDue() | newPath.take())   // both requests are taken
            voices = {};
        if (!resource)
            return clearOutput(context);
        const std::size_t numChannels = multichannel ? context.numOutputChannels : 1;
        const double length = static_cast<double>(resource->numSamples());
        const double start = std::min(startOffset.load(std::memory_order_relaxed), length);
        const double end = length - std::min(stopOffset.load(std::memory_order_relaxed), length);
        const double fixedRate = playbackRate.load(std::memory_order_relaxed);
        const int m = mode.load(std::memory_order_relaxed);
        const double attack = 1.0 - std::exp(-1.0 / (envelopeSeconds * this->getSampleRate()));
        const double ramp = 1.0 / (rampSeconds * this->getSampleRate());

        for (std::size_t i = 0; i < context.numSamples; ++i) {
            const FloatType t = inputOr(context, 0, i, FloatType(0));
            if (edge(t)) {
                // Every trigger takes the other voice, from the start, and the one playing releases
                // under it. A voice's level carries over from its last note (held where that note
                // ended, also where the sample's end cut it).
                voices[current].releasing = true;
                current ^= 1;
                voices[current] = Voice{end > start, start, voices[current].gain, false};
            }
            if (m != Trigger && !isHigh(t))
                voices[current].releasing = true;
            for (std::size_t c = 0; c < numChannels; ++c)
                context.outputData[c][i] = FloatType(0);
            const double rate = multichannel ? fixedRate : static_cast<double>(inputOr(context, 1, i, FloatType(1)));
            for (auto& v : voices) {
                if (!v.playing)
                    continue;
                if (v.position >= end || v.position < start) {
                    if (m == Loop) {
                        // Past the end a loop starts again at its start (an overshoot is dropped).
                        v.position = v.position >= end ? start
                                                       : start + std::fmod(std::fmod(v.position - start, end - start) + (end - start), end - start);
                    } else {
                        v.playing = false;   // the end of the sample cuts it
                        continue;
                    }
                }
                for (std::size_t c = 0; c < numChannels; ++c)
                    context.outputData[c][i] += static_cast<FloatType>(readAt(resource->getChannelData(c), v.position, multichannel) * v.gain);
                v.gain = nextGain(v, attack, ramp);
                if (v.releasing && v.gain < silentGain)
                    v.playing = false;
                v.position += rate;
            }
        }
    }

private:
    enum Mode { Trigger, Gate, Loop };

    // "sample" rises and falls exponentially over about 10 ms; "mc.sample" rises linearly over 4 ms
    // (192 samples at 48 kHz) from each trigger (and falls the same way), as the published runtime
    // plays them.
    static constexpr double envelopeSeconds = 0.01;
    static constexpr double rampSeconds = 0.004;
    static constexpr double silentGain = 1e-6;

    struct Voice {
        bool playing = false;
        double position = 0;
        double gain = 0;
        bool releasing = false;
    };

    static double nextGain(const Voice& v, double attack, double ramp) {
        const double target = v.releasing ? 0.0 : 1.0;
        if (multichannel)
            return v.releasing ? std::max(0.0, v.gain - ramp) : std::min(1.0, v.gain + ramp);
        return v.gain + attack * (target - v.gain);
    }

    SharedPtrHandover<Resource> samples;
    std::atomic<int> mode{Trigger};
    std::atomic<double> startOffset{0};
    std::atomic<double> stopOffset{0};
    std::atomic<double> playbackRate{1};

    ResetRequest newPath;
    std::array<Voice, 2> voices{};   // the voice of the last trigger, and the one before it
    std::size_t current = 0;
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
                context.outputData[c][i] = static_cast<FloatType>(readAt(data, t * last, true));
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
