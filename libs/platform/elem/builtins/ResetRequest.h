#pragma once
// Lets a request come from another thread than process() (a reset while the audio thread renders, a
// new seed): it is only noted, and the node's next block carries it out, so the audio thread never sees
// its state change under its feet.

#include "elem/GraphNode.h"

#include <atomic>

namespace elem {

class ResetRequest {
public:
    void request() { pending.store(true, std::memory_order_release); }

    // Audio thread: true once per request.
    bool take() {
        return pending.load(std::memory_order_relaxed) && pending.exchange(false, std::memory_order_acquire);
    }

private:
    std::atomic<bool> pending{false};
};

// A node whose reset() clears its state at the start of its next block.
template <typename FloatType>
class ResettableNode : public GraphNode<FloatType> {
public:
    using GraphNode<FloatType>::GraphNode;

    void reset() override { resetRequest.request(); }

protected:
    bool resetDue() { return resetRequest.take(); }   // audio thread

private:
    ResetRequest resetRequest;
};

} // namespace elem
