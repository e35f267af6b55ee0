#include "elem/RenderSequence.h"

#include "elem/builtins/RootNode.h"
#include "elem/builtins/TapNodes.h"

#include <algorithm>

namespace elem {

template <typename FloatType>
RenderSequence<FloatType>::RenderSequence(std::vector<Entry> plan, std::size_t blockSize)
    : silence(blockSize, FloatType(0)) {
    std::size_t numRoots = 0;
    for (const auto& e : plan)
        if (e.root)
            ++numRoots;
    maskWords = std::max<std::size_t>(1, (numRoots + 63) / 64);
    roots.resize(numRoots);

    // Taps pass blocks on unchanged, so their readers read the block itself: a tapOut's readers read
    // its input (the tapOut only keeps a copy for its tapIns), and a tapIn's readers read its tap's
    // delayed block (the tapIn has nothing left to do). Neither then has buffers of its own.
    std::vector<bool> forwards(plan.size()), passesTap(plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const auto& e = plan[i];
        const bool own = !e.root && !e.clearOutputs;
        forwards[i] = own && e.tapOut && !e.inputs.empty();
        passesTap[i] = own && e.tapSource;
    }
    using Input = typename Entry::Input;
    auto resolve = [&](Input in) {
        while (in.outputChannel == 0 && forwards[in.entry])
            in = plan[in.entry].inputs[0];
        return in;
    };
    std::vector<std::vector<Input>> inputs(plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i)
        for (const auto& in : plan[i].inputs)
            inputs[i].push_back(resolve(in));
    auto outputsOf = [&](std::size_t entry) { return forwards[entry] || passesTap[entry] ? 0 : plan[entry].numOutputs; };

    // A node's buffers are free for others once the last entry reading them has rendered; a node that
    // nobody reads (a root) gives them back right after its own step.
    std::vector<std::size_t> lastReader(plan.size());
    std::vector<bool> read(plan.size(), false);
    std::size_t numInputs = 0;
    std::size_t numOutputs = 0;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        lastReader[i] = i;
        for (const auto& in : inputs[i]) {
            lastReader[in.entry] = std::max(lastReader[in.entry], i);
            read[in.entry] = true;
        }
        numInputs += plan[i].tapSource ? 1 : inputs[i].size();
        numOutputs += outputsOf(i);
    }

    // A node with a steady output keeps buffers of its own, so that it need not write them every block.
    auto isSteady = [&](std::size_t entry) { return !plan[entry].clearOutputs && plan[entry].node->rendersSteadyOutput(); };
    std::vector<std::vector<std::size_t>> assigned(plan.size());
    std::vector<std::size_t> freeBuffers;
    std::vector<bool> given(plan.size(), false);
    std::size_t numBuffers = 0;
    auto giveBack = [&](std::size_t entry) {
        if (!given[entry] && !isSteady(entry)) {
            given[entry] = true;
            freeBuffers.insert(freeBuffers.end(), assigned[entry].begin(), assigned[entry].end());
        }
    };
    for (std::size_t i = 0; i < plan.size(); ++i) {
        for (std::size_t c = 0; c < outputsOf(i); ++c) {
            if (freeBuffers.empty() || isSteady(i)) {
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
        step.steady = isSteady(i);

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
                                       std::size_t numOutputs, std::size_t outputOffset) {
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
            if (step.plain)
                step.node->process(step.context);
            else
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
