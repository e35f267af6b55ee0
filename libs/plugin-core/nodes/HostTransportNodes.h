#pragma once
// The host's musical transport as audio-rate signals: tempo, position in quarter notes, play state and
// time signature, each a constant per block read from the block's PluginBlockContext. A runtime without
// a host (an offline render) gives no context; the nodes then read a default transport: 120 BPM,
// stopped, 4/4, position 0.

#include "NodeProperties.h"
#include "../core/PluginBlockContext.h"

#include <elem/GraphNode.h>

#include <algorithm>

namespace brisel {

// The host's context of this block, or the default transport when the runtime was given none.
template <typename FloatType>
const PluginBlockContext& hostContextOf(const elem::BlockContext<FloatType>& context) {
    static const PluginBlockContext defaultTransport;
    return context.userData != nullptr ? *static_cast<const PluginBlockContext*>(context.userData) : defaultTransport;
}

namespace detail {

template <typename FloatType>
void fillChannel(const elem::BlockContext<FloatType>& context, std::size_t channel, double value) {
    std::fill_n(context.outputData[channel], context.numSamples, static_cast<FloatType>(value));
}

} // namespace detail

// "brisel::host_bpm": the host's tempo; a tempo not above 0 is replaced by the "fallback" (120 until set).
template <typename FloatType>
class HostBPM : public elem::GraphNode<FloatType> {
public:
    using elem::GraphNode<FloatType>::GraphNode;

    int setProperty(const std::string& key, const elem::js::Value& value) override {
        if (key == "fallback") {
            if (!value.isNumber())
                return propertyWrongKind;
            fallback.exchange(value.getNumber());
        }
        return elem::GraphNode<FloatType>::setProperty(key, value);
    }

    void process(const elem::BlockContext<FloatType>& context) override {
        if (context.numOutputChannels == 0)
            return;
        const double bpm = hostContextOf(context).bpm;
        detail::fillChannel(context, 0, bpm <= 0.0 ? fallback.load() : bpm);   // NaN passes unchanged
    }

private:
    AtomicNumber fallback { 120.0 };
};

// "brisel::host_ppq": the host's position in quarter notes at the start of the block.
template <typename FloatType>
class HostPPQ : public elem::GraphNode<FloatType> {
public:
    using elem::GraphNode<FloatType>::GraphNode;

    void process(const elem::BlockContext<FloatType>& context) override {
        if (context.numOutputChannels > 0)
            detail::fillChannel(context, 0, hostContextOf(context).ppqPosition);
    }
};

// "brisel::host_playback_state": exactly 1 while the host plays, else 0.
template <typename FloatType>
class HostPlaybackState : public elem::GraphNode<FloatType> {
public:
    using elem::GraphNode<FloatType>::GraphNode;

    void process(const elem::BlockContext<FloatType>& context) override {
        if (context.numOutputChannels > 0)
            detail::fillChannel(context, 0, hostContextOf(context).isPlaying ? 1.0 : 0.0);
    }
};

// "brisel::host_time_signature": the numerator on channel 0 and, when the node has a second output
// channel, the denominator on channel 1.
template <typename FloatType>
class HostTimeSignature : public elem::GraphNode<FloatType> {
public:
    using elem::GraphNode<FloatType>::GraphNode;

    void process(const elem::BlockContext<FloatType>& context) override {
        if (context.numOutputChannels == 0)
            return;
        const auto& host = hostContextOf(context);
        detail::fillChannel(context, 0, host.timeSigNumerator);
        if (context.numOutputChannels > 1)
            detail::fillChannel(context, 1, host.timeSigDenominator);
    }
};

} // namespace brisel
