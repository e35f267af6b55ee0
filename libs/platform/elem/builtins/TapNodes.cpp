#include "elem/builtins/TapNodes.h"

#include <algorithm>

namespace elem {

namespace {

std::string nameOf(const js::Value& value) {
    return value.isString() ? value.getString() : std::string();
}

int checkName(const std::string& key, const js::Value& value) {
    if (key == "name" && !value.isString())
        return static_cast<int>(ReturnCode::InvalidPropertyType);
    return static_cast<int>(ReturnCode::Ok);
}

} // namespace

template <typename FloatType>
TapOutNode<FloatType>::TapOutNode(NodeId id, double sampleRate, int blockSize)
    : GraphNode<FloatType>(id, sampleRate, blockSize),
      delayed(static_cast<std::size_t>(std::max(blockSize, 0)), FloatType(0)),
      incoming(delayed.size(), FloatType(0)) {}

template <typename FloatType>
int TapOutNode<FloatType>::setProperty(const std::string& key, const js::Value& value) {
    if (int code = checkName(key, value))
        return code;
    return GraphNode<FloatType>::setProperty(key, value);
}

template <typename FloatType>
std::string TapOutNode<FloatType>::name() const {
    return nameOf(this->getPropertyWithDefault("name", js::Value()));
}

template <typename FloatType>
void TapOutNode<FloatType>::process(const BlockContext<FloatType>& context) {
    const std::size_t n = context.numSamples;
    if (resetRequest.take())
        std::fill(delayed.begin(), delayed.end(), FloatType(0));
    std::copy_n(delayed.data(), n, context.outputData[0]);
    if (context.numInputChannels > 0)
        std::copy_n(context.inputData[0], n, incoming.data());
    else
        std::fill_n(incoming.data(), n, FloatType(0));
    incomingSize = n;
}

template <typename FloatType>
void TapOutNode<FloatType>::promote() {
    if (incomingSize == 0)
        return;
    std::copy_n(incoming.data(), incomingSize, delayed.data());
    incomingSize = 0;
}

template <typename FloatType>
int TapInNode<FloatType>::setProperty(const std::string& key, const js::Value& value) {
    if (int code = checkName(key, value))
        return code;
    return GraphNode<FloatType>::setProperty(key, value);
}

template <typename FloatType>
std::string TapInNode<FloatType>::name() const {
    return nameOf(this->getPropertyWithDefault("name", js::Value()));
}

template <typename FloatType>
void TapInNode<FloatType>::process(const BlockContext<FloatType>& context) {
    FloatType* out = context.outputData[0];
    if (context.numInputChannels > 0)
        std::copy_n(context.inputData[0], context.numSamples, out);
    else
        std::fill_n(out, context.numSamples, FloatType(0));
}

template class TapOutNode<float>;
template class TapInNode<float>;

} // namespace elem
