#pragma once
// "root": carries one output channel of the graph to the host. Activating a root fades it in over
// "fadeInMs", deactivating fades it out over "fadeOutMs"; once faded out, the runtime stops rendering
// everything below it. Properties: "channel" (output channel index), "active" (set by the runtime when
// roots are activated), "fadeInMs", "fadeOutMs".

#include "elem/GraphNode.h"

#include <atomic>

namespace elem {

template <typename FloatType>
class RootNode final : public GraphNode<FloatType> {
public:
    RootNode(NodeId id, double sampleRate, int blockSize);

    int setProperty(const std::string& key, const js::Value& value) override;
    void process(const BlockContext<FloatType>& context) override;
    // Audio thread: renders as process() does, but adds the block to `mix` (when not null) instead of
    // writing the root's own output, for a root whose output no node reads.
    void mixInto(const BlockContext<FloatType>& context, FloatType* mix);

    bool isActive() const { return active.load(std::memory_order_acquire); }
    bool isAudible() const { return audible.load(std::memory_order_acquire); }   // as the next block will start
    int channel() const { return outputChannel.load(std::memory_order_relaxed); }

    // Audio thread, before each block: whether the root renders it. A root fading out falls silent
    // at the start of a block once its gain is below a millionth, as the graph client's published
    // runtime has it (so that what it plays stops there, not a block later).
    bool startBlock();

private:
    double stepFor(double fadeMs) const;
    // Writes (or with `add`, adds) the block to out, which may be null when adding.
    void render(const BlockContext<FloatType>& context, FloatType* out, bool add);

    std::atomic<bool> active{false};
    std::atomic<bool> audible{false};
    std::atomic<int> outputChannel{0};
    std::atomic<double> fadeInStep;
    std::atomic<double> fadeOutStep;
    double gain = 0;   // audio thread
};

} // namespace elem
