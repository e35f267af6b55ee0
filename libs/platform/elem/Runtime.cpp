/*
 * Keeps a table of graph nodes that instruction batches edit, and flattens it at each commit into
 * a plan the audio thread renders. Appended children are only recorded in the table and are heard
 * after the next commit, whereas a property goes straight to the node object, which a playing plan
 * may already share. A commit walks the graph from the active and fading roots, tells nodes their
 * child counts, then builds and publishes the plan. process() picks up the newest plan and runs it
 * in sub-blocks. A change counter, raised after node state was touched, tells the audio side when
 * steady outputs may no longer be reused.
 */
#include "elem/Runtime.h"

#include "elem/RenderSequence.h"
#include "elem/builtins/AnalysisNodes.h"
#include "elem/builtins/ConvolutionNode.h"
#include "elem/builtins/DelayNodes.h"
#include "elem/builtins/FilterNodes.h"
#include "elem/builtins/MathNodes.h"
#include "elem/builtins/NodeHelpers.h"
#include "elem/builtins/RootNode.h"
#include "elem/builtins/SampleNodes.h"
#include "elem/builtins/SampleSequenceNodes.h"
#include "elem/builtins/SequencingNodes.h"
#include "elem/builtins/SourceNodes.h"
#include "elem/builtins/TapNodes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_set>

namespace elem {

namespace {

enum Opcode { CreateNode = 0, DeleteNode = 1, AppendChild = 2, SetProperty = 3, ActivateRoots = 4, Commit = 5 };

constexpr int maxOutputChannel = 63;   // bounds the buffers one append can make a node own
const std::string numChildrenKey = "_internal:numChildren";

int code(ReturnCode c) {
    return static_cast<int>(c);
}

std::optional<long long> integerOf(const js::Value& v, long long lo, long long hi) {
    if (!v.isNumber())
        return std::nullopt;
    const double n = v.getNumber();
    // The comparison is negated as a whole so that NaN fails it too, and it comes before the cast,
    // which is undefined for a double out of range. 2.0 gives 2; 2.5 gives nothing.
    if (!(n >= static_cast<double>(lo) && n <= static_cast<double>(hi)) || std::floor(n) != n)
        return std::nullopt;
    return static_cast<long long>(n);
}

std::optional<NodeId> nodeIdOf(const js::Value& v) {
    auto n = integerOf(v, std::numeric_limits<NodeId>::min(), std::numeric_limits<NodeId>::max());
    if (!n)
        return std::nullopt;
    return static_cast<NodeId>(*n);
}

} // namespace

template <typename FloatType>
Runtime<FloatType>::Runtime(double sr, int bs)
    : sampleRate(sr), blockSize(bs), canRender(sr > 0 && std::isfinite(sr) && bs > 0) {
    // Enters a type in both tables. builtinKinds is what later separates these types from the
    // host's, whose nodes get Kind::Custom.
    NodeTypeRegistrar<FloatType> add = [this](const std::string& type, NodeFactory<FloatType> factory) {
        nodeTypes.emplace(type, std::move(factory));
        builtinKinds.emplace(type, Kind::Builtin);
    };
    registerMathNodes<FloatType>(add);
    registerSourceNodes<FloatType>(add, audioState);
    registerFilterNodes<FloatType>(add);
    registerDelayNodes<FloatType>(add);
    registerSequencingNodes<FloatType>(add, audioState);
    registerSampleNodes<FloatType>(add);
    registerSampleSequenceNodes<FloatType>(add);
    registerAnalysisNodes<FloatType>(add);
    registerConvolutionNode<FloatType>(add);

    add("root", builtin::factory<RootNode<FloatType>>());
    add("tapIn", builtin::factory<TapInNode<FloatType>>());
    add("tapOut", builtin::factory<TapOutNode<FloatType>>());
    // add() has entered these three as Kind::Builtin. The exact kind must replace it, because
    // commit() and activateRoots() choose their static_casts by kind alone.
    builtinKinds["root"] = Kind::Root;
    builtinKinds["tapIn"] = Kind::TapIn;
    builtinKinds["tapOut"] = Kind::TapOut;
}

// Defined here because the header only forward-declares RenderSequence, and destroying the
// handover needs the complete type.
template <typename FloatType>
Runtime<FloatType>::~Runtime() = default;

template <typename FloatType>
int Runtime<FloatType>::registerNodeType(const std::string& type, NodeFactory<FloatType> factory) {
    if (!nodeTypes.emplace(type, std::move(factory)).second)
        return code(ReturnCode::NodeTypeAlreadyExists);
    return code(ReturnCode::Ok);
}

template <typename FloatType>
bool Runtime<FloatType>::hasNodeType(const std::string& type) const {
    return nodeTypes.count(type) > 0;
}

// Lists the types absent from builtinKinds. The sort gives a stable answer, as the map's own order
// is unspecified.
template <typename FloatType>
std::vector<std::string> Runtime<FloatType>::customNodeTypes() const {
    std::vector<std::string> types;
    for (const auto& entry : nodeTypes)
        if (builtinKinds.count(entry.first) == 0)
            types.push_back(entry.first);
    std::sort(types.begin(), types.end());
    return types;
}

// Instructions applied before a failing one are not undone, so after an error the table holds part
// of the batch.
template <typename FloatType>
int Runtime<FloatType>::applyInstructions(const js::Array& batch) {
    sequences.releaseUnused();
    for (const auto& instruction : batch) {
        if (int result = apply(instruction))
            return result;
    }
    return code(ReturnCode::Ok);
}

template <typename FloatType>
int Runtime<FloatType>::apply(const js::Value& instruction) {
    const auto invalid = code(ReturnCode::InvalidInstructionFormat);
    if (!instruction.isArray() || instruction.getArray().empty())
        return invalid;
    const auto& args = instruction.getArray();
    const auto opcode = integerOf(args[0], std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    if (!opcode)
        return invalid;
    if (*opcode < CreateNode || *opcode > Commit)
        return code(ReturnCode::Ok);   // an instruction kind of a later client: nothing to do

    switch (*opcode) {
    case CreateNode: {
        // With a wrong argument count id stays empty, so the next test returns before args[2] is
        // read. The other cases guard their arguments the same way.
        const auto id = args.size() == 3 ? nodeIdOf(args[1]) : std::nullopt;
        if (!id || !args[2].isString())
            return invalid;
        return createNode(*id, args[2].getString());
    }
    case DeleteNode: {
        const auto id = args.size() == 2 ? nodeIdOf(args[1]) : std::nullopt;
        if (!id)
            return invalid;
        return deleteNode(*id);
    }
    case AppendChild: {
        if (args.size() != 3 && args.size() != 4)
            return invalid;
        const auto parent = nodeIdOf(args[1]);
        const auto child = nodeIdOf(args[2]);
        // Without a fourth element the channel is 0. With one it must be a whole number from 0 to
        // 63; 64 makes the instruction invalid.
        const auto channel = args.size() == 4 ? integerOf(args[3], 0, maxOutputChannel) : 0;
        if (!parent || !child || !channel)
            return invalid;
        return appendChild(*parent, *child, static_cast<int>(*channel));
    }
    case SetProperty: {
        const auto id = args.size() == 4 ? nodeIdOf(args[1]) : std::nullopt;
        if (!id || !args[2].isString())
            return invalid;
        return setProperty(*id, args[2].getString(), args[3]);
    }
    case ActivateRoots:
        if (args.size() != 2 || !args[1].isArray())
            return invalid;
        return activateRoots(args[1].getArray());
    case Commit:
        if (args.size() != 1)
            return invalid;
        return commit(true);
    }
    return invalid;
}

template <typename FloatType>
int Runtime<FloatType>::createNode(NodeId id, const std::string& type) {
    if (nodes.count(id))
        return code(ReturnCode::NodeAlreadyExists);
    auto factory = nodeTypes.find(type);
    if (factory == nodeTypes.end())
        return code(ReturnCode::UnknownNodeType);
    std::shared_ptr<GraphNode<FloatType>> node;
    try {
        // The node enters the table only after the factory has returned, so a creation that runs
        // out of budget leaves the id free. Exceptions of other types pass through to the caller.
        NodeMemoryBudget::BuildScope scope(memoryBudget);
        node = factory->second(id, sampleRate, blockSize);
    } catch (const NodeMemoryBudget::Exhausted&) {
        return code(ReturnCode::InvalidPropertyValue);   // as a property past the budget is answered
    }
    if (!node)
        return code(ReturnCode::InvariantViolation);
    auto kind = builtinKinds.find(type);
    nodes.emplace(id, NodeRecord{std::move(node), kind == builtinKinds.end() ? Kind::Custom : kind->second, {}});
    return code(ReturnCode::Ok);
}

// As in the published runtime, deleting leaves the node where it is: gc() frees a node once nothing
// but the table holds it, which the graph client relies on instead.
template <typename FloatType>
int Runtime<FloatType>::deleteNode(NodeId) {
    // The id is not looked up, so an unknown one is answered with Ok as well.
    return code(ReturnCode::Ok);
}

// Adds an edge at the end of the parent's list; appending the same child twice gives two inputs.
// Cycles are accepted here and found by commit() once a root reaches them.
template <typename FloatType>
int Runtime<FloatType>::appendChild(NodeId parent, NodeId child, int outputChannel) {
    auto p = nodes.find(parent);
    if (p == nodes.end() || !nodes.count(child))
        return code(ReturnCode::NodeNotFound);
    p->second.children.push_back({child, outputChannel});
    return code(ReturnCode::Ok);
}

template <typename FloatType>
int Runtime<FloatType>::setProperty(NodeId id, const std::string& key, const js::Value& value) {
    auto it = nodes.find(id);
    if (it == nodes.end())
        return code(ReturnCode::NodeNotFound);
    const int result = it->second.node->setProperty(key, value, resources);
    // Raised after the setter has run and whatever it answered. The release pairs with the acquire
    // load in process(): an audio thread that sees the new count also sees what was written before
    // it.
    propertyChanges.fetch_add(1, std::memory_order_release);
    return result;
}

// Checks the whole list before changing anything, so a bad id leaves the current activation as it
// was. With root 1 active and a request for root 2, 1 moves to fadingRoots, 2 becomes active, and
// the plan itself changes only at the next commit.
template <typename FloatType>
int Runtime<FloatType>::activateRoots(const js::Array& ids) {
    std::vector<NodeId> roots;
    for (const auto& v : ids) {
        const auto id = nodeIdOf(v);
        if (!id)
            return code(ReturnCode::InvalidInstructionFormat);
        auto it = nodes.find(*id);
        if (it == nodes.end())
            return code(ReturnCode::NodeNotFound);
        if (it->second.kind != Kind::Root)
            continue;   // ignored, as the published runtime does
        if (std::find(roots.begin(), roots.end(), *id) == roots.end())
            roots.push_back(*id);
    }
    // Roots left out keep rendering while they fade; those that had faded out already stop here.
    std::vector<NodeId> fading;
    // Must run before "active" is set to false below, since isActive() is part of the test. The
    // two lists never share an id, because ids in the new list are skipped here, so fading gets no
    // duplicates. nodes.at() finds each id because gc() removes freed ids from both lists.
    for (const auto* earlier : {&activeRoots, &fadingRoots})
        for (NodeId old : *earlier) {
            if (std::find(roots.begin(), roots.end(), old) != roots.end())
                continue;
            const auto* root = static_cast<const RootNode<FloatType>*>(nodes.at(old).node.get());
            if (root->isActive() || root->isAudible())
                fading.push_back(old);
        }
    // Only roots that were active need telling; those in fadingRoots were switched off when they
    // left the active list.
    for (NodeId old : activeRoots)
        if (std::find(roots.begin(), roots.end(), old) == roots.end())
            nodes.at(old).node->setProperty("active", js::Value(false), resources);
    for (NodeId id : roots)
        nodes.at(id).node->setProperty("active", js::Value(true), resources);
    propertyChanges.fetch_add(1, std::memory_order_release);
    std::sort(fading.begin(), fading.end());
    activeRoots = std::move(roots);
    fadingRoots = std::move(fading);
    return code(ReturnCode::Ok);
}

// Works in stages: order the nodes, announce child counts, fill the plan, number the roots,
// publish. Every refusal comes before the publish, so a failed commit leaves the earlier sequence
// playing.
template <typename FloatType>
int Runtime<FloatType>::commit(bool announceAllChildCounts) {
    using Sequence = RenderSequence<FloatType>;
    using Entry = typename Sequence::Entry;

    // Roots that render: the active ones, then those fading out.
    std::vector<NodeId> roots = activeRoots;
    roots.insert(roots.end(), fadingRoots.begin(), fadingRoots.end());

    // Children before parents, each node once; a cycle or a missing child refuses the whole commit.
    std::vector<NodeId> order;
    // Serves as both the visited set and the map from id to plan index. inProgress holds just the
    // nodes on the current path, which is how a cycle is told from a child shared by two parents.
    std::unordered_map<NodeId, std::size_t> entryOf;
    std::unordered_set<NodeId> inProgress;
    struct Visit {
        NodeId id;
        std::size_t nextChild;
    };
    // An explicit stack keeps deep graphs off the call stack. If root 1 has children 2 and 3, and
    // 2 also has child 3, the walk finishes 3, then 2, then 1; when 1 comes to its edge to 3, that
    // node already has an entry and is skipped.
    std::vector<Visit> stack;
    for (NodeId rootId : roots) {
        if (entryOf.count(rootId))
            continue;
        stack.push_back({rootId, 0});
        inProgress.insert(rootId);
        while (!stack.empty()) {
            auto& top = stack.back();
            const auto& record = nodes.at(top.id);
            // Children of a tap input are not followed, so they form no cycle and may have no plan
            // entry. The loop that fills the plan must skip them too, or entryOf.at() would throw.
            const bool followChildren = record.kind != Kind::TapIn;
            if (followChildren && top.nextChild < record.children.size()) {
                const NodeId child = record.children[top.nextChild++].child;
                if (entryOf.count(child))
                    continue;
                // appendChild() saw the child exist, but gc() may have removed it since.
                if (!nodes.count(child))
                    return code(ReturnCode::NodeNotFound);
                if (!inProgress.insert(child).second)
                    return code(ReturnCode::InvariantViolation);
                // The push may move the stack's storage and leave top dangling, so nextChild is
                // advanced beforehand and the loop restarts at once.
                stack.push_back({child, 0});
                continue;
            }
            inProgress.erase(top.id);
            entryOf.emplace(top.id, order.size());
            order.push_back(top.id);
            stack.pop_back();
        }
    }

    // A node that cannot take its child count (its buffers past the node memory budget) refuses the
    // commit with its answer: the sequence that plays stays.
    for (NodeId id : order) {
        auto& record = nodes.at(id);
        const auto count = record.children.size();
        // A new record starts at the largest size_t, so its first commit always announces a count,
        // even 0.
        if (announceAllChildCounts || record.announcedChildren != count) {
            const int answer = record.node->setProperty(numChildrenKey, js::Value(static_cast<double>(count)), resources);
            if (answer != code(ReturnCode::Ok)) {
                // Nodes earlier in the order may already have taken new counts, so the change is
                // signalled although the commit is refused.
                propertyChanges.fetch_add(1, std::memory_order_release);
                return answer;
            }
            record.announcedChildren = count;
        }
    }
    propertyChanges.fetch_add(1, std::memory_order_release);

    const std::unordered_set<NodeId> rendered(roots.begin(), roots.end());
    std::vector<Entry> plan(order.size());
    std::unordered_map<std::string, const TapOutNode<FloatType>*> taps;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto& record = nodes.at(order[i]);
        auto& entry = plan[i];
        entry.node = record.node;
        entry.clearOutputs = record.kind == Kind::Custom;   // a host's node may leave outputs unwritten
        if (record.kind == Kind::Root && rendered.count(order[i]))   // a root below another is a plain node
            entry.root = static_cast<RootNode<FloatType>*>(record.node.get());
        if (record.kind == Kind::TapOut) {
            entry.tapOut = static_cast<TapOutNode<FloatType>*>(record.node.get());
            // emplace keeps the first entry, so among tap outputs of one name the earliest in plan
            // order is the one read.
            taps.emplace(entry.tapOut->name(), entry.tapOut);
        }
        if (record.kind != Kind::TapIn) {
            for (const auto& edge : record.children) {
                const std::size_t child = entryOf.at(edge.child);
                entry.inputs.push_back({child, edge.outputChannel});
                // The highest channel read by a parent decides the size: an edge from channel 2
                // gives the child three outputs.
                plan[child].numOutputs = std::max<std::size_t>(plan[child].numOutputs, edge.outputChannel + 1);
            }
        }
    }
    // Needs a second pass: parents come after their children, so numOutputs is final only now, and
    // a tap output may stand later in the plan than the tap input reading it.
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto& record = nodes.at(order[i]);
        // Built-ins write their first output only; further outputs a parent asks of them stay silent.
        if (plan[i].numOutputs > 1)
            plan[i].clearOutputs = true;
        if (record.kind == Kind::TapIn) {
            auto tap = taps.find(static_cast<const TapInNode<FloatType>*>(record.node.get())->name());
            plan[i].tapSource = tap == taps.end() ? nullptr : tap->second;
        }
    }

    // Which roots each node renders for, numbered in the order roots appear in the plan.
    std::size_t rootNumber = 0;
    // Walks down from each root and adds its number to the nodes reached. seen starts afresh per
    // root, so a node with several paths to one root gets that number once, while a node below
    // roots 0 and 1 ends with both, in ascending order.
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (!plan[i].root)
            continue;
        std::vector<std::size_t> pending{i};
        std::vector<bool> seen(plan.size(), false);
        seen[i] = true;
        while (!pending.empty()) {
            const std::size_t e = pending.back();
            pending.pop_back();
            plan[e].roots.push_back(rootNumber);
            for (const auto& in : plan[e].inputs)
                if (!seen[in.entry]) {
                    seen[in.entry] = true;
                    pending.push_back(in.entry);
                }
        }
        ++rootNumber;
    }

    // A negative block size becomes 0 here; cast directly to size_t it would turn into an enormous
    // length.
    sequences.publish(std::make_shared<Sequence>(std::move(plan), static_cast<std::size_t>(std::max(blockSize, 0))));
    return code(ReturnCode::Ok);
}

template <typename FloatType>
void Runtime<FloatType>::process(const FloatType* const* inputChannelData, std::size_t numInputChannels,
                                 FloatType* const* outputChannelData, std::size_t numOutputChannels,
                                 std::size_t numSamples, void* userData) {
    // Clearing comes first because roots add to the outputs, and because a runtime that cannot
    // render must still deliver silence.
    for (std::size_t c = 0; c < numOutputChannels; ++c)
        std::fill_n(outputChannelData[c], numSamples, FloatType(0));
    if (!canRender)
        return;

    // Taken once per call, so all sub-blocks use the same sequence and a commit arriving meanwhile
    // is heard from the next call.
    RenderSequence<FloatType>* sequence = sequences.current();
    audioState.inputs = inputChannelData;
    audioState.numInputs = inputChannelData ? numInputChannels : 0;
    // Read before rendering and remembered as read: a change landing during this call makes the
    // count differ at the next one.
    const auto changes = propertyChanges.load(std::memory_order_acquire);
    bool propertiesHeld = changes == renderedChanges;
    renderedChanges = changes;
    const auto maxBlock = static_cast<std::size_t>(blockSize);
    // With a block size of 512, 1200 samples render as 512, 512 and 176. canRender guarantees a
    // step above 0, without which the loop would not advance.
    for (std::size_t offset = 0; offset < numSamples; offset += maxBlock) {
        const std::size_t n = std::min(maxBlock, numSamples - offset);
        audioState.inputOffset = offset;
        if (sequence)
            sequence->render(n, userData, outputChannelData, numOutputChannels, offset, propertiesHeld);
        // The first sub-block has already rendered with the changes counted above, so later ones
        // in this call may reuse steady outputs.
        propertiesHeld = true;
        audioState.sampleTime += static_cast<std::int64_t>(n);
    }
}

template <typename FloatType>
void Runtime<FloatType>::processQueuedEvents(EventHandler handler) {
    // Uses newest() since current() belongs to the audio thread. The sequence may therefore be one
    // the audio thread has not taken yet, and it is null before the first commit.
    if (auto* sequence = sequences.newest())
        sequence->processEvents(handler);
}

template <typename FloatType>
std::set<NodeId> Runtime<FloatType>::gc() {
    // Must come first: old sequences hold references to their nodes, and only once these are
    // dropped can a use count fall to 1. Nodes created but not yet committed also have a count of
    // 1 and are freed.
    sequences.releaseUnused();
    std::set<NodeId> freed;
    for (auto it = nodes.begin(); it != nodes.end();) {
        if (it->second.node.use_count() == 1) {
            freed.insert(it->first);
            for (auto* roots : {&activeRoots, &fadingRoots})
                roots->erase(std::remove(roots->begin(), roots->end(), it->first), roots->end());
            it = nodes.erase(it);
        } else {
            ++it;
        }
    }
    return freed;
}

template <typename FloatType>
void Runtime<FloatType>::reset() {
    for (auto& entry : nodes)
        entry.second.node->reset();
    // Raised after the resets so that the next block renders steady nodes again instead of keeping
    // their earlier output.
    propertyChanges.fetch_add(1, std::memory_order_release);
}

template <typename FloatType>
bool Runtime<FloatType>::addSharedResource(const std::string& name, std::shared_ptr<const SharedResource> resource) {
    return resources.add(name, std::move(resource));
}

template <typename FloatType>
bool Runtime<FloatType>::hasSharedResource(const std::string& name) const {
    return resources.has(name);
}

template <typename FloatType>
std::shared_ptr<const SharedResource> Runtime<FloatType>::getSharedResource(const std::string& name) const {
    return resources.get(name);
}

template <typename FloatType>
std::vector<std::string> Runtime<FloatType>::pruneSharedResources() {
    return resources.prune();
}

template <typename FloatType>
std::vector<std::string> Runtime<FloatType>::listSharedResources() const {
    return resources.keys();
}

// The member definitions live in this source file, so another sample type would need its own
// instantiation here.
template class Runtime<float>;

} // namespace elem
