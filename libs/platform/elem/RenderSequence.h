#pragma once
// One committed graph, flattened for the audio thread: the nodes under the roots in an order where
// every child renders before its parents and the roots keep their order, each node once per block, with
// output buffers assigned in advance (a buffer is reused once its last reader has run; the readers of a
// tap read the block it passes on, without a copy). Where the buffers allow, the nodes of one type
// render one after another (the same node of every voice). Everything is allocated when the sequence is
// built on the instruction thread; render() only reads this plan and the nodes.

#include "elem/GraphNode.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace elem {

template <typename FloatType>
class RootNode;
template <typename FloatType>
class TapOutNode;

template <typename FloatType>
class RenderSequence {
public:
    // One node of the plan, listed children-first.
    struct Entry {
        std::shared_ptr<GraphNode<FloatType>> node;
        struct Input {
            std::size_t entry;    // index of the child's entry
            int outputChannel;
        };
        std::vector<Input> inputs;
        std::size_t numOutputs = 1;
        bool clearOutputs = false;                    // for nodes that may leave outputs unwritten
        RootNode<FloatType>* root = nullptr;          // set for root nodes
        TapOutNode<FloatType>* tapOut = nullptr;      // set for tap outputs
        const TapOutNode<FloatType>* tapSource = nullptr;   // for tap inputs: the tap they read, if any
        std::vector<std::size_t> roots;   // roots above it, numbered by the order of root entries in the plan
    };

    RenderSequence(std::vector<Entry> plan, std::size_t blockSize);

    std::size_t numNodes() const { return steps.size(); }

    // Audio thread: renders numSamples (at most the block size) and adds each root's output to its
    // channel of outputs, starting at outputOffset. While no node's property has changed since the last
    // block (propertiesHeld), a block like the last one leaves out the nodes with a steady output, whose
    // buffers already hold what they would write.
    void render(std::size_t numSamples, void* userData, FloatType* const* outputs, std::size_t numOutputs,
                std::size_t outputOffset, bool propertiesHeld);

    // Instruction/event thread: processEvents on every node under a root whose "active" is set.
    void processEvents(EventHandler& handler);

private:
    struct Step {
        GraphNode<FloatType>* node;
        BlockContext<FloatType> context;
        std::size_t maskOffset;
        RootNode<FloatType>* root;
        TapOutNode<FloatType>* tapOut;
        bool clearOutputs;
        bool mixes;      // a root that no node reads: it adds its block to the host's channel itself
        bool plain;      // neither a root nor cleared first: the node's block is all there is to do
        bool steady;     // owns its buffers, which keep its output from one block to the next
        bool rendered;   // audio thread: whether the step has rendered a block yet
    };

    bool intersects(std::size_t maskOffset, const std::vector<std::uint64_t>& set) const;
    // A step that is a root or clears its outputs first (the context is already set for the block).
    void renderStep(Step& step, FloatType* const* outputs, std::size_t numOutputs, std::size_t outputOffset);

    std::size_t maskWords;
    std::vector<std::shared_ptr<GraphNode<FloatType>>> owned;   // keeps the nodes alive while in use
    std::vector<Step> steps;
    std::vector<std::uint64_t> masks;            // maskWords per step: the roots above it
    std::vector<const FloatType*> inputPointers;
    std::vector<FloatType*> outputPointers;
    std::unique_ptr<bool[]> steadyFlags;         // per step, whether output 0 held one value this block; last: never
    std::vector<const bool*> steadyPointers;     // per input, its child's flag
    std::vector<FloatType> arena;
    std::vector<FloatType> silence;
    std::vector<RootNode<FloatType>*> roots;
    std::vector<TapOutNode<FloatType>*> tapOuts;
    std::vector<std::uint64_t> running;          // audio thread scratch: roots rendering this block
    std::vector<std::uint64_t> activeRoots;      // audio thread scratch: roots not fading out
    // Audio thread: the last block's length and user data, whether every step has rendered a block,
    // and whether every context holds what a block of all roots running and active would write.
    std::size_t lastNumSamples = 0;
    void* lastUserData = nullptr;
    bool allRendered = false;
    bool contextsSettled = false;
};

} // namespace elem
