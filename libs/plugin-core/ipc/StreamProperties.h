#pragma once
// The numeric properties both stream nodes take, "channels" and "bufferSize": numbers truncated toward
// zero. Values outside what a ring can be built from are refused as out of range: negative or
// non-finite numbers, more than maxChannels channels or maxBufferBlocks blocks, or a ring of more than
// maxRingBytes for the node's block size.

#include <elem/GraphNode.h>
#include <elem/Value.h>

#include <algorithm>

#include <cstddef>
#include <string>

namespace brisel::stream {

inline constexpr std::size_t maxChannels = 64;
inline constexpr std::size_t maxBufferBlocks = 1024;
inline constexpr std::size_t maxRingBytes = std::size_t(64) << 20;

// The ring capacity that holds bufferSize blocks: blockSize x bufferSize + 1 slots.
std::size_t ringCapacity(std::size_t blockSize, std::size_t bufferSize);

// Sets channels or bufferSize from the value when key is one of them and the result is in range.
// Answers the setter's code: 0 taken, 5 not a number, 6 out of range (both counts unchanged).
int setStreamCount(const std::string& key, const elem::js::Value& value, int blockSize, std::size_t& channels,
                   std::size_t& bufferSize);

// Every stream node's block starts silent: the transmitter outputs nothing, the receiver adds into it.
template <typename FloatType>
void silenceOutputs(const elem::BlockContext<FloatType>& context) {
    for (std::size_t c = 0; c < context.numOutputChannels; ++c)
        std::fill_n(context.outputData[c], context.numSamples, FloatType(0));
}

} // namespace brisel::stream
