#pragma once
// Small pieces the built-in nodes share: the property codes they answer, the gate thresholds of pulse
// trains, reading a child that may be missing, and whether a block's signal holds one value.

#include "elem/GraphNode.h"
#include "elem/ReturnCode.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>

namespace elem::builtin {

inline constexpr int accepted = static_cast<int>(ReturnCode::Ok);
inline constexpr int wrongType = static_cast<int>(ReturnCode::InvalidPropertyType);
inline constexpr int badValue = static_cast<int>(ReturnCode::InvalidPropertyValue);
inline constexpr double noLimit = std::numeric_limits<double>::max();   // largest finite number

// Reads a number property within [lo, hi]: answers wrongType for another kind, badValue outside the
// range (NaN included), and stores it in `out` otherwise.
inline int readNumber(const js::Value& v, double lo, double hi, double& out) {
    if (!v.isNumber())
        return wrongType;
    const double n = v.getNumber();
    if (!(n >= lo && n <= hi))
        return badValue;
    out = n;
    return accepted;
}

// A signal limited to [lo, hi] before it becomes an index or a count: NaN reads lo.
inline double clampedSignal(double x, double lo, double hi) {
    return x >= lo ? (x <= hi ? x : hi) : lo;
}

// Whether x holds one value over n samples: blocks where it does take a cheaper path.
template <typename FloatType>
bool constantOver(const FloatType* x, std::size_t n) {
    if (n == 0)
        return true;
    const FloatType first = x[0];
    int changes = 0;
    for (std::size_t i = 0; i < n; ++i)   // from 0, so that a block of whole vectors leaves no tail
        changes |= x[i] != first;
    return changes == 0;
}

// Writes x to the n samples of out, in whole stretches of 32 samples (which vectorise unrolled) and
// then the rest: a block that holds one value costs little more than its stores. (Inlined, so that it
// takes the instruction set of the block loop that calls it.)
template <typename FloatType>
[[gnu::always_inline]] inline void fillBlock(FloatType* out, std::size_t n, FloatType x) {
    constexpr std::size_t stretch = 32;
    std::size_t i = 0;
    for (; i + stretch <= n; i += stretch)
        for (std::size_t j = 0; j < stretch; ++j)
            out[i + j] = x;
    for (; i < n; ++i)
        out[i] = x;
}

// Whether child c's output holds one value over the block, as its node told the render sequence
// (false for a child the node does not have).
template <typename FloatType>
bool inputSteady(const BlockContext<FloatType>& context, std::size_t c) {
    return c < context.numInputChannels && context.inputSteady && *context.inputSteady[c];
}

// Whether every child's output holds one value over the block (false without children).
template <typename FloatType>
bool allInputsSteady(const BlockContext<FloatType>& context) {
    if (!context.inputSteady || context.numInputChannels == 0)
        return false;
    bool steady = true;
    for (std::size_t c = 0; c < context.numInputChannels; ++c)
        steady &= *context.inputSteady[c];
    return steady;
}

// Whether child c holds one value over the block: as its node said, or as its samples show.
template <typename FloatType>
bool inputConstant(const BlockContext<FloatType>& context, std::size_t c) {
    return inputSteady(context, c) || constantOver(context.inputData[c], context.numSamples);
}

// Tells the render sequence whether output 0 holds one value over this block.
template <typename FloatType>
void markOutputSteady(const BlockContext<FloatType>& context, bool steady) {
    if (context.outputSteady)
        *context.outputSteady = steady;
}

// Whether x holds the same bits over n samples (0 and -0 differ, NaN holds if its bits do).
template <typename FloatType>
bool sameBitsOver(const FloatType* x, std::size_t n) {
    using Bits = std::conditional_t<sizeof(FloatType) == 4, std::uint32_t, std::uint64_t>;
    if (n == 0)
        return true;
    const Bits first = std::bit_cast<Bits>(x[0]);
    Bits changes = 0;
    for (std::size_t i = 0; i < n; ++i)
        changes |= std::bit_cast<Bits>(x[i]) ^ first;
    return changes == 0;
}

// The factory of a node type whose constructor takes what every factory receives.
template <typename Node>
auto factory() {
    return [](NodeId id, double sampleRate, int blockSize) { return std::make_shared<Node>(id, sampleRate, blockSize); };
}

// A pulse train or gate is high at any value above 0 (as the graph client's published runtime reads
// them); counters and the logic nodes ask for a full 1 instead.
template <typename FloatType>
bool isHigh(FloatType x) {
    return x > FloatType(0);
}

template <typename FloatType>
bool isFull(FloatType x) {
    return x >= FloatType(1);
}

// Detects the samples where a pulse train goes from low to high.
struct RisingEdge {
    bool wasHigh = false;

    template <typename FloatType>
    bool operator()(FloatType x) {
        const bool high = isHigh(x);
        const bool rising = high && !wasHigh;
        wasHigh = high;
        return rising;
    }
};

// Sample i of child c, or the fallback when the node has fewer children.
template <typename FloatType>
FloatType inputOr(const BlockContext<FloatType>& context, std::size_t c, std::size_t i, FloatType fallback) {
    return c < context.numInputChannels ? context.inputData[c][i] : fallback;
}

template <typename FloatType>
void clearOutput(const BlockContext<FloatType>& context) {
    for (std::size_t c = 0; c < context.numOutputChannels; ++c)
        for (std::size_t i = 0; i < context.numSamples; ++i)
            context.outputData[c][i] = FloatType(0);
}

// Passes child 0 to output 0 (silence without children): what the analysis nodes output.
template <typename FloatType>
void passThrough(const BlockContext<FloatType>& context) {
    for (std::size_t i = 0; i < context.numSamples; ++i)
        context.outputData[0][i] = inputOr(context, 0, i, FloatType(0));
}

// The start of an event: the node's "name" under "source", and nothing when it has none.
template <typename FloatType>
js::Object namedEvent(const GraphNode<FloatType>& node) {
    js::Object event;
    if (const auto name = node.getPropertyWithDefault("name", js::Value()); !name.isUndefined())
        event.emplace("source", name);
    return event;
}

} // namespace elem::builtin
