#include "elem/RenderSequence.h"

#include "elem/builtins/RootNode.h"
#include "elem/builtins/TapNodes.h"

#include <algorithm>
#include <map>
#include <set>
#include <typeindex>
#include <typeinfo>

namespace elem {

namespace {

// The plan in an order that keeps every child before its parents and the roots in their order, but
// renders the nodes of one type one after another where it can (the same node of each voice of an
// instrument): their calls then go where the last one went, through code already in the caches.
template <typename Entry>
std::vector<Entry> groupedByType(std::vector<Entry> plan) {
    const std::size_t n = plan.size();
    std::vector<std::vector<std::size_t>> parents(n);
    std::vector<std::size_t> waiting(n, 0);
    std::size_t lastRoot = n;
    for (std::size_t i = 0; i < n; ++i) {
        for (const auto& in : plan[i].inputs) {
            parents[in.entry].push_back(i);
            ++waiting[i];
        }
        if (plan[i].root) {
            if (lastRoot != n) {
                parents[lastRoot].push_back(i);
                ++waiting[i];
            }
            lastRoot = i;
        }
    }
    std::map<std::type_index, std::set<std::size_t>> ready;   // by type, in plan order
    auto typeOf = [&](std::size_t i) { return std::type_index(typeid(*plan[i].node)); };
    for (std::size_t i = 0; i < n; ++i)
        if (waiting[i] == 0)
            ready[typeOf(i)].insert(i);
    std::vector<std::size_t> order;
    order.reserve(n);
    auto current = ready.end();
    while (order.size() < n) {
        if (current == ready.end() || current->second.empty()) {
            // The type of the earliest ready node.
            current = ready.end();
            for (auto it = ready.begin(); it != ready.end(); ++it)
                if (!it->second.empty() && (current == ready.end() || *it->second.begin() < *current->second.begin()))
                    current = it;
        }
        const std::size_t next = *current->second.begin();
        current->second.erase(current->second.begin());
        order.push_back(next);
        for (std::size_t p : parents[next])
            if (--waiting[p] == 0)
                ready[typeOf(p)].insert(p);
    }
    std::vector<std::size_t> position(n);
    for (std::size_t k = 0; k < n; ++k)
        position[order[k]] = k;
    std::vector<Entry> grouped;
    grouped.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        grouped.push_back(std::move(plan[order[k]]));
        for (auto& in : grouped.back().inputs)
            in.entry = position[in.entry];
    }
    return grouped;
}

// Where each entry of a plan in its order reads and writes, with output buffers handed on from one
// entry to the next once their last reader has rendered.
template <typename Entry>
struct BufferLayout {
    using Input = typename Entry::Input;

    explicit BufferLayout(const std::vector<Entry>& plan) {
        const std::size_t n = plan.size();
        // Taps pass blocks on unchanged, so their readers read the block itself: a tapOut's readers
        // read its input (the tapOut only keeps a copy for its tapIns), and a tapIn's readers read its
        // tap's delayed block (the tapIn has nothing left to do). Neither then has buffers of its own.
        forwards.resize(n);
        passesTap.resize(n);
        steady.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const auto& e = plan[i];
            const bool own = !e.root && !e.clearOutputs;
            forwards[i] = own && e.tapOut && !e.inputs.empty();
            passesTap[i] = own && e.tapSource;
            // A node with a steady output keeps buffers of its own, so that it need not write them
            // every block.
            steady[i] = !e.clearOutputs && e.node->rendersSteadyOutput();
        }
        auto resolve = [&](Input in) {
            while (in.outputChannel == 0 && forwards[in.entry])
                in = plan[in.entry].inputs[0];
            return in;
        };
        inputs.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            for (const auto& in : plan[i].inputs)
                inputs[i].push_back(resolve(in));
        auto outputsOf = [&](std::size_t entry) { return forwards[entry] || passesTap[entry] ? 0 : plan[entry].numOutputs; };

        // A node's buffers are free for others once the last entry reading them has rendered; a node
        // that nobody reads (a root) gives them back right after its own step.
        std::vector<std::size_t> lastReader(n);
        read.assign(n, false);
        for (std::size_t i = 0; i < n; ++i) {
            lastReader[i] = i;
            for (const auto& in : inputs[i]) {
                lastReader[in.entry] = std::max(lastReader[in.entry], i);
                read[in.entry] = true;
            }
            numInputs += plan[i].tapSource ? 1 : inputs[i].size();
            numOutputs += outputsOf(i);
        }

        assigned.resize(n);
        std::vector<std::size_t> freeBuffers;
        std::vector<bool> given(n, false);
        auto giveBack = [&](std::size_t entry) {
            if (!given[entry] && !steady[entry]) {
                given[entry] = true;
                freeBuffers.insert(freeBuffers.end(), assigned[entry].begin(), assigned[entry].end());
            }
        };
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t c = 0; c < outputsOf(i); ++c) {
                if (freeBuffers.empty() || steady[i]) {
                    assigned[i].push_back(numBuffers++);
                } else {
                    assigned[i].push_back(freeBuffers.back());
                    freeBuffers.pop_back();
                }
            }
            for (const auto& in : inputs[i])
                if (lastReader[in.entry] == i)
                    giveBack(in.entry);
            if (lastReader[i] == i)
                giveBack(i);
        }
    }

    std::vector<bool> forwards, passesTap, steady, read;
    std::vector<std::vector<Input>> inputs;          // per entry, its children with forwarding taps resolved
    std::vector<std::vector<std::size_t>> assigned;  // per entry, the buffer of each output
    std::size_t numBuffers = 0, numInputs = 0, numOutputs = 0;
};

// What the grouped order's buffers may take in all where it needs more of them than the given order:
// a few hundred buffers of 64 samples stay well within a second-level cache. At longer blocks a node's
// call weighs less and the extra buffers more, and the given order renders.
constexpr std::size_t groupedArenaBytes = std::size_t(128) << 10;

} // namespace

template <typename FloatType>
RenderSequence<FloatType>::RenderSequence(std::vector<Entry> given, std::size_t blockSize)
    : silence(blockSize, FloatType(0)) {
    std::vector<Entry> plan = groupedByType(given);
    BufferLayout<Entry> layout(plan);
    if (const BufferLayout<Entry> own(given);
        layout.numBuffers > own.numBuffers && layout.numBuffers * blockSize * sizeof(FloatType) > groupedArenaBytes) {
        plan = std::move(given);
        layout = own;
    }
    auto& [forwards, passesTap, steady, read, inputs, assigned, numBuffers, numInputs, numOutputs] = layout;

    std::size_t numRoots = 0;
    for (const auto& e : plan)
        if (e.root)
            ++numRoots;
    maskWords = std::max<std::size_t>(1, (numRoots + 63) / 64);
    roots.resize(numRoots);

    arena.assign(numBuffers * blockSize, FloatType(0));
    inputPointers.reserve(numInputs);
    steadyPointers.reserve(numInputs);
    steadyFlags = std::make_unique<bool[]>(plan.size() + 1);   // all false
    const bool* neverSteady = &steadyFlags[plan.size()];
    outputPointers.reserve(numOutputs);
    masks.assign(plan.size() * maskWords, 0);

    owned.reserve(plan.size());
    steps.reserve(plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
        auto& e = plan[i];
        Step step{};
        step.node = e.node.get();
        step.maskOffset = i * maskWords;
        step.root = e.root;
        step.tapOut = e.tapOut;
        step.clearOutputs = e.clearOutputs;
        step.mixes = e.root && !read[i];
        step.plain = !e.root && !e.clearOutputs;
        step.steady = steady[i];

        step.context.inputData = inputPointers.data() + inputPointers.size();
        step.context.inputSteady = steadyPointers.data() + steadyPointers.size();
        if (e.tapSource) {
            // A tap input reads its tap's previous block instead of children.
            inputPointers.push_back(e.tapSource->delayedData());
            steadyPointers.push_back(neverSteady);
            step.context.numInputChannels = 1;
        } else {
            for (const auto& in : inputs[i]) {
                const auto& childBuffers = assigned[in.entry];
                const bool delayed = in.outputChannel == 0 && passesTap[in.entry];
                const bool valid = in.outputChannel >= 0 && static_cast<std::size_t>(in.outputChannel) < childBuffers.size();
                inputPointers.push_back(delayed ? plan[in.entry].tapSource->delayedData()
                                        : valid ? arena.data() + childBuffers[in.outputChannel] * blockSize
                                                : silence.data());
                steadyPointers.push_back(valid && in.outputChannel == 0 ? &steadyFlags[in.entry] : neverSteady);
            }
            step.context.numInputChannels = inputs[i].size();
        }
        step.context.outputSteady = &steadyFlags[i];

        step.context.outputData = outputPointers.data() + outputPointers.size();
        for (std::size_t b : assigned[i])
            outputPointers.push_back(arena.data() + b * blockSize);
        step.context.numOutputChannels = assigned[i].size();

        for (std::size_t r : e.roots)
            masks[step.maskOffset + r / 64] |= std::uint64_t(1) << (r % 64);

        if (e.tapOut)
            tapOuts.push_back(e.tapOut);
        owned.push_back(std::move(e.node));
        if (!passesTap[i])
            steps.push_back(step);
    }

    // Root indices follow the order in which roots appear in the plan.
    std::size_t r = 0;
    for (const auto& s : steps)
        if (s.root)
            roots[r++] = s.root;

    running.assign(maskWords, 0);
    activeRoots.assign(maskWords, 0);
}

template <typename FloatType>
bool RenderSequence<FloatType>::intersects(std::size_t maskOffset, const std::vector<std::uint64_t>& set) const {
    for (std::size_t w = 0; w < maskWords; ++w)
        if (masks[maskOffset + w] & set[w])
            return true;
    return false;
}

template <typename FloatType>
void RenderSequence<FloatType>::render(std::size_t numSamples, void* userData, FloatType* const* outputs,
                                       std::size_t numOutputs, std::size_t outputOffset, bool propertiesHeld) {
    std::fill(running.begin(), running.end(), 0);
    std::fill(activeRoots.begin(), activeRoots.end(), 0);
    bool allRunning = true, allActive = true;   // the usual case, where no step needs its mask
    for (std::size_t r = 0; r < roots.size(); ++r) {
        const auto bit = std::uint64_t(1) << (r % 64);
        if (roots[r]->startBlock())
            running[r / 64] |= bit;
        else
            allRunning = false;
        if (roots[r]->isActive())
            activeRoots[r / 64] |= bit;
        else
            allActive = false;
    }

    // Once every step has rendered a whole block like this one (all roots running and active, the same
    // length and user data), the contexts already hold what this block would write into them.
    const bool wholeBlock = allRunning && allActive;
    const bool sameAsLast = wholeBlock && numSamples == lastNumSamples && userData == lastUserData;
    lastNumSamples = numSamples;
    lastUserData = userData;
    if (sameAsLast && contextsSettled) {
        for (auto& step : steps) {
            if (step.plain) {
                if (!(propertiesHeld && step.steady))
                    step.node->process(step.context);
            } else
                renderStep(step, outputs, numOutputs, outputOffset);
        }
    } else {
        contextsSettled = sameAsLast && allRendered;
        for (auto& step : steps) {
            if (!allRunning && !intersects(step.maskOffset, running))
                continue;
            auto& context = step.context;
            context.numSamples = numSamples;
            context.userData = userData;
            context.active = allActive || intersects(step.maskOffset, activeRoots);
            context.outputsKept = step.steady && step.rendered;
            step.rendered = true;
            if (step.plain)
                step.node->process(context);
            else
                renderStep(step, outputs, numOutputs, outputOffset);
        }
        allRendered = allRendered || allRunning;
    }

    for (auto* tap : tapOuts)
        tap->promote();
}

template <typename FloatType>
void RenderSequence<FloatType>::renderStep(Step& step, FloatType* const* outputs, std::size_t numOutputs,
                                           std::size_t outputOffset) {
    const auto& context = step.context;
    const std::size_t numSamples = context.numSamples;
    if (step.clearOutputs)
        for (std::size_t c = 0; c < context.numOutputChannels; ++c)
            std::fill_n(context.outputData[c], numSamples, FloatType(0));

    if (step.mixes) {
        const auto channel = static_cast<std::size_t>(step.root->channel());
        step.root->mixInto(context, channel < numOutputs ? outputs[channel] + outputOffset : nullptr);
        return;
    }

    step.node->process(context);

    if (step.root) {
        const auto channel = static_cast<std::size_t>(step.root->channel());
        if (channel < numOutputs) {
            FloatType* out = outputs[channel] + outputOffset;
            const FloatType* rendered = context.outputData[0];
            for (std::size_t i = 0; i < numSamples; ++i)
                out[i] += rendered[i];
        }
    }
}

template <typename FloatType>
void RenderSequence<FloatType>::processEvents(EventHandler& handler) {
    std::vector<std::uint64_t> active(maskWords, 0);
    for (std::size_t r = 0; r < roots.size(); ++r)
        if (roots[r]->isActive())
            active[r / 64] |= std::uint64_t(1) << (r % 64);
    for (auto& step : steps)
        if (intersects(step.maskOffset, active))
            step.node->processEvents(handler);
}

template class RenderSequence<float>;

} // namespace elem
