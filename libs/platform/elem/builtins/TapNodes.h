#pragma once
// "tapOut" and "tapIn": feedback around any part of the graph. A tapOut passes its input on one block
// late; every tapIn of the same "name" reads that same delayed block. The runtime connects a tapIn to
// its tapOut when it builds the render sequence and promotes each tapOut's block after rendering.

#include "elem/GraphNode.h"
#include "elem/builtins/ResetRequest.h"

#include <string>
#include <vector>

namespace elem {

template <typename FloatType>
class TapOutNode final : public GraphNode<FloatType> {
public:
    TapOutNode(NodeId id, double sampleRate, int blockSize);

    int setProperty(const std::string& key, const js::Value& value) override;
    void process(const BlockContext<FloatType>& context) override;
    void reset() override { resetRequest.request(); }

    std::string name() const;                                // instruction thread
    const FloatType* delayedData() const { return delayed.data(); }
    void promote();                                          // audio thread, after each block

private:
    std::vector<FloatType> delayed;
    std::vector<FloatType> incoming;
    std::size_t incomingSize = 0;
    ResetRequest resetRequest;
};

template <typename FloatType>
class TapInNode final : public GraphNode<FloatType> {
public:
    using GraphNode<FloatType>::GraphNode;

    int setProperty(const std::string& key, const js::Value& value) override;
    void process(const BlockContext<FloatType>& context) override;

    std::string name() const;   // instruction thread
};

} // namespace elem
