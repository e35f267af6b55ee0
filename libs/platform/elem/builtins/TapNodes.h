#pragma once
// "tapOut" and "tapIn": feedback around any part of the graph. A tapOut passes its input straight on
// and keeps it for the next block; every tapIn of the same "name" reads that delayed block. The runtime connects a tapIn to
// its tapOut when it builds the render sequence and promotes each tapOut's block after rendering; where
// it can, it hands their readers the blocks themselves (a tapIn then never renders, a tapOut only keeps
// its copy).

#include "elem/builtins/ResetRequest.h"

#include <string>
#include <vector>

namespace elem {

// What both ends share: the "name" (a string) that pairs them.
template <typename FloatType>
class TapNode : public ResettableNode<FloatType> {
public:
    using ResettableNode<FloatType>::ResettableNode;

    int setProperty(const std::string& key, const js::Value& value) override;
    std::string name() const;   // instruction thread
};

template <typename FloatType>
class TapOutNode final : public TapNode<FloatType> {
public:
    TapOutNode(NodeId id, double sampleRate, int blockSize);

    void process(const BlockContext<FloatType>& context) override;

    const FloatType* delayedData() const { return delayed.data(); }
    void promote();   // audio thread, after each block

private:
    std::vector<FloatType> delayed;
    std::vector<FloatType> incoming;
    std::size_t incomingSize = 0;
};

template <typename FloatType>
class TapInNode final : public TapNode<FloatType> {
public:
    using TapNode<FloatType>::TapNode;

    void process(const BlockContext<FloatType>& context) override;
};

} // namespace elem
