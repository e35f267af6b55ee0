#pragma once
// The graph runtime: applies instruction batches from the graph client (create, delete, append child,
// set property, activate roots, commit), renders the committed graph on the audio thread and collects
// the events its nodes raise.
//
// Threads: everything but process() runs on one "instruction" thread at a time (the message thread in
// the plug-in, a worker when rendering offline); process() runs on the audio thread and never
// allocates, locks or frees. A commit hands the new render sequence over with one atomic exchange;
// sequences and nodes the audio thread let go of are released on the instruction thread, by the next
// batch or gc(). reset() may run while the audio thread renders.

#include "elem/AudioThreadState.h"
#include "elem/GraphNode.h"
#include "elem/NodeMemoryBudget.h"
#include "elem/ReturnCode.h"
#include "elem/SharedPtrHandover.h"
#include "elem/SharedResource.h"
#include "elem/Value.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace elem {

template <typename FloatType>
class RenderSequence;

template <typename FloatType>
class Runtime {
public:
    // A runtime built with a sample rate or block size of 0 or less accepts instructions but renders
    // silence (a host may build one before it knows its audio settings).
    Runtime(double sampleRate, int blockSize);
    virtual ~Runtime();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Adds a node type unless one of that name exists (then the first stays: NodeTypeAlreadyExists).
    int registerNodeType(const std::string& type, NodeFactory<FloatType> factory);
    bool hasNodeType(const std::string& type) const;
    std::vector<std::string> customNodeTypes() const;   // the types registered by the host, sorted

    // Applies the instructions in order up to the first that fails, and answers that one's code (0 when
    // all succeed). Exceptions that a node's property setter raises reach the caller.
    int applyInstructions(const js::Array& batch);

    // Audio thread. Renders numSamples into the outputs (cleared first), in sub-blocks no longer than
    // the block size. userData reaches every node in its block context.
    void process(const FloatType* const* inputChannelData, std::size_t numInputChannels,
                 FloatType* const* outputChannelData, std::size_t numOutputChannels, std::size_t numSamples,
                 void* userData = nullptr);

    // Asks every node under an active root of the committed graph to hand over its queued events.
    void processQueuedEvents(EventHandler handler);

    // Removes every node that nothing but the runtime's node table holds any more, and answers their ids.
    // A root that stopped rendering goes with the nodes under it: a root is rendered from its activation
    // until roots are activated once it has faded out (so re-activating an earlier graph soon after
    // continues it rather than starting it again).
    std::set<NodeId> gc();

    // Resets every node of the node table.
    void reset();

    // Shared resources: adding refuses a name that exists (the earlier audio stays).
    bool addSharedResource(const std::string& name, std::shared_ptr<const SharedResource> resource);
    bool hasSharedResource(const std::string& name) const;
    std::shared_ptr<const SharedResource> getSharedResource(const std::string& name) const;
    std::vector<std::string> pruneSharedResources();   // drops the names no node plays; answers them
    std::vector<std::string> listSharedResources() const;
    SharedResourceMap& getSharedResourceMap() { return resources; }

    // The bytes all nodes together may take (NodeMemoryBudget::defaultLimitBytes unless set); a property,
    // a node creation or a commit (whose child counts size rings) that would pass it answers
    // InvalidPropertyValue and allocates nothing more; the graph committed before plays on, and what the
    // refused batch's nodes reserved comes back when gc() collects them.
    void setNodeMemoryLimit(std::size_t bytes) { memoryBudget->setLimitBytes(bytes); }
    std::size_t nodeMemoryLimit() const { return memoryBudget->limitBytes(); }
    std::size_t nodeMemoryUsed() const { return memoryBudget->usedBytes(); }

    double getSampleRate() const { return sampleRate; }
    int getBlockSize() const { return blockSize; }

private:
    enum class Kind { Custom, Builtin, Root, TapIn, TapOut };

    struct Edge {
        NodeId child;
        int outputChannel;
    };

    struct NodeRecord {
        std::shared_ptr<GraphNode<FloatType>> node;
        Kind kind;
        std::vector<Edge> children;
        std::size_t announcedChildren = static_cast<std::size_t>(-1);   // last "_internal:numChildren"
    };

    int apply(const js::Value& instruction);
    int createNode(NodeId id, const std::string& type);
    int deleteNode(NodeId id);
    int appendChild(NodeId parent, NodeId child, int outputChannel);
    int setProperty(NodeId id, const std::string& key, const js::Value& value);
    int activateRoots(const js::Array& ids);
    int commit(bool announceAllChildCounts);


    double sampleRate;
    int blockSize;
    bool canRender;

    std::unordered_map<std::string, NodeFactory<FloatType>> nodeTypes;
    std::unordered_map<std::string, Kind> builtinKinds;
    std::unordered_map<NodeId, NodeRecord> nodes;
    std::vector<NodeId> activeRoots;
    std::vector<NodeId> fadingRoots;   // inactive roots still rendered: audible when roots were last activated
    SharedResourceMap resources;
    std::shared_ptr<NodeMemoryBudget> memoryBudget = std::make_shared<NodeMemoryBudget>();

    // Committed sequences: the newest, and older ones until the audio thread has moved past them.
    SharedPtrHandover<RenderSequence<FloatType>> sequences;

    AudioThreadState<FloatType> audioState;   // audio thread (read by built-in nodes)

    // Counts the times a node's properties or state were set, each once it is done; the audio thread
    // lets nodes that render a steady output skip their blocks while the count holds.
    std::atomic<std::uint64_t> propertyChanges{0};
    std::uint64_t renderedChanges = 0;   // audio thread: the count at its last block
};

} // namespace elem
