#pragma once
// The base of every node type, built-in or registered by the host. A node takes its properties on the
// thread that applies instructions and renders on the audio thread: process() must only read state that
// the property side handed over without locks, and must not allocate or free.

#include "elem/NodeMemoryBudget.h"
#include "elem/ReturnCode.h"
#include "elem/SharedResource.h"
#include "elem/Value.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace elem {

using NodeId = std::int32_t;

template <typename FloatType>
struct BlockContext {
    const FloatType* const* inputData = nullptr;   // one channel per child, in child order
    std::size_t numInputChannels = 0;
    FloatType* const* outputData = nullptr;
    std::size_t numOutputChannels = 0;
    std::size_t numSamples = 0;                     // never more than the runtime's block size
    void* userData = nullptr;                       // what the host passed to Runtime::process
    bool active = false;                            // false while every root above the node fades out
    bool outputsKept = false;                       // the outputs still hold what the node wrote last block
    // Per child, whether its output holds one value over the block (null where nobody knows). A node
    // that may set *outputSteady (output 0 holds one value) sets or clears it on every block.
    const bool* const* inputSteady = nullptr;
    bool* outputSteady = nullptr;
};

using EventHandler = std::function<void(const std::string& type, const js::Value& event)>;

template <typename FloatType>
class GraphNode {
public:
    GraphNode(NodeId id, double sampleRate, int blockSize) : nodeId(id), sr(sampleRate), bs(blockSize) {}
    virtual ~GraphNode() = default;

    // Stores the value under the key and accepts it.
    virtual int setProperty(const std::string& key, const js::Value& value) {
        props.insert_or_assign(key, value);
        return static_cast<int>(ReturnCode::Ok);
    }

    // The form the runtime calls; nodes that play shared resources look them up here.
    virtual int setProperty(const std::string& key, const js::Value& value, SharedResourceMap&) {
        return setProperty(key, value);
    }

    virtual void process(const BlockContext<FloatType>& context) = 0;

    // Whether the node writes the same output block after block until a property changes (a constant).
    // The render sequence then gives it buffers no other node writes and sets outputsKept from the
    // second block on, so that process() may leave them as they are; while the runtime has set no
    // property and reset no node since the last block, a block like the last one does not call it.
    virtual bool rendersSteadyOutput() const { return false; }

    // Called where the host collects events (never on the audio thread): hand every queued event over.
    virtual void processEvents(EventHandler&) {}

    // May run while the audio thread renders this node: nodes with state defer the reset to process().
    virtual void reset() {}

    // Reserves bytes of the runtime's budget before allocating them (nothing when the budget cannot
    // hold them; a node outside a runtime has no limit).
    std::optional<NodeMemoryBudget::Reservation> reserveMemory(std::size_t bytes) const {
        return NodeMemoryBudget::reserve(memoryBudget, bytes);
    }

    // The same for a constructor: throws NodeMemoryBudget::Exhausted when the budget cannot hold them.
    NodeMemoryBudget::Reservation reserveMemoryOrThrow(std::size_t bytes) const {
        auto reservation = reserveMemory(bytes);
        if (!reservation)
            throw NodeMemoryBudget::Exhausted();
        return std::move(*reservation);
    }

    NodeId getId() const { return nodeId; }
    double getSampleRate() const { return sr; }
    int getBlockSize() const { return bs; }

    const std::unordered_map<std::string, js::Value>& getProperties() const { return props; }
    js::Value getPropertyWithDefault(const std::string& key, const js::Value& fallback) const {
        auto it = props.find(key);
        return it == props.end() ? fallback : it->second;
    }

private:
    NodeId nodeId;
    double sr;
    int bs;
    std::unordered_map<std::string, js::Value> props;
    std::shared_ptr<NodeMemoryBudget> memoryBudget = NodeMemoryBudget::BuildScope::current();
};

template <typename FloatType>
using NodeFactory = std::function<std::shared_ptr<GraphNode<FloatType>>(NodeId id, double sampleRate, int blockSize)>;

// Receives node types from a family of them (the built-ins, or a host's own).
template <typename FloatType>
using NodeTypeRegistrar = std::function<void(const std::string& type, NodeFactory<FloatType> factory)>;

} // namespace elem
