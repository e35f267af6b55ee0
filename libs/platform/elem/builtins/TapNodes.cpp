/*
 * Delays a block of audio by one render, with two buffers in each writer. process() fills incoming
 * and notes its length, and promote() then copies it to delayed, the buffer handed out to readers,
 * so that a reader sees the previous block wherever it runs in the order. promote() must therefore
 * wait until the whole block is rendered.
 */
#include "elem/builtins/TapNodes.h"

#include "elem/builtins/NodeHelpers.h"

#include <algorithm>

namespace elem {

template <typename FloatType>
int TapNode<FloatType>::setProperty(const std::string& key, const js::Value& value) {
    // Refused before the base class sees it, so a wrong type leaves the stored name as it was.
    if (key == "name" && !value.isString())
        return builtin::wrongType;
    return GraphNode<FloatType>::setProperty(key, value);
}

template <typename FloatType>
std::string TapNode<FloatType>::name() const {
    const js::Value value = this->getPropertyWithDefault("name", js::Value());
    return value.isString() ? value.getString() : std::string();
}

// Both buffers hold blockSize samples, which a block's numSamples must not exceed: process() does
// not check.
template <typename FloatType>
TapOutNode<FloatType>::TapOutNode(NodeId id, double sampleRate, int blockSize)
    : TapNode<FloatType>(id, sampleRate, blockSize),
      delayed(static_cast<std::size_t>(std::max(blockSize, 0)), FloatType(0)),
      incoming(delayed.size(), FloatType(0)) {}

template <typename FloatType>
void TapOutNode<FloatType>::process(const BlockContext<FloatType>& context) {
    const std::size_t n = context.numSamples;
    // Only delayed needs clearing, as the n samples of incoming are overwritten below.
    if (this->resetDue())
        std::fill(delayed.begin(), delayed.end(), FloatType(0));
    if (context.numInputChannels > 0)
        std::copy_n(context.inputData[0], n, incoming.data());
    else
        std::fill_n(incoming.data(), n, FloatType(0));
    if (context.numOutputChannels > 0)   // the render sequence may hand its readers the input instead
        std::copy_n(incoming.data(), n, context.outputData[0]);
    incomingSize = n;
}

template <typename FloatType>
void TapOutNode<FloatType>::promote() {
    // Zero means no process() since the last promotion: delayed keeps its block.
    if (incomingSize == 0)
        return;
    std::copy_n(incoming.data(), incomingSize, delayed.data());
    incomingSize = 0;
}

template <typename FloatType>
void TapInNode<FloatType>::process(const BlockContext<FloatType>& context) {
    // The runtime gives a tapIn its tapOut's delayed block as input 0, or nothing without one.
    if (context.numInputChannels > 0)
        std::copy_n(context.inputData[0], context.numSamples, context.outputData[0]);
    else
        std::fill_n(context.outputData[0], context.numSamples, FloatType(0));
}

template class TapNode<float>;
template class TapOutNode<float>;
template class TapInNode<float>;

} // namespace elem
