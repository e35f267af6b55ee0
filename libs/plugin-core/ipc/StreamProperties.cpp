/*
 * Checks a new count by type, by range and by the memory of the ring it would lead to, in that
 * order, and writes the counts only after the last check passes.
 */
#include "StreamProperties.h"

#include <elem/ReturnCode.h>

#include <algorithm>
#include <cmath>

namespace brisel::stream {

std::size_t ringCapacity(std::size_t blockSize, std::size_t bufferSize) { return blockSize * bufferSize + 1; }

int setStreamCount(const std::string& key, const elem::js::Value& value, int blockSize, std::size_t& channels,
                   std::size_t& bufferSize) {
    if (!value.isNumber())
        return static_cast<int>(elem::ReturnCode::InvalidPropertyType);
    const double number = std::trunc(value.getNumber());
    const bool isChannels = key == "channels";
    const double highest = static_cast<double>(isChannels ? maxChannels : maxBufferBlocks);
    // NaN fails every comparison, so the isfinite test is what refuses it; -0.5 was truncated to
    // negative zero and passes as 0.
    if (!std::isfinite(number) || number < 0 || number > highest)
        return static_cast<int>(elem::ReturnCode::InvalidPropertyValue);
    const auto count = static_cast<std::size_t>(number);
    const std::size_t newChannels = isChannels ? count : channels;
    const std::size_t newBufferSize = isChannels ? bufferSize : count;
    // Both counts are bounded above, so the product stays far inside 64 bits.
    const std::size_t bytes = newChannels * ringCapacity(static_cast<std::size_t>(std::max(blockSize, 0)), newBufferSize) * sizeof(float);
    // 1024 blocks of 512 take 2097156 bytes a channel: 31 channels fit, 32 are 128 bytes over.
    if (bytes > maxRingBytes)
        return static_cast<int>(elem::ReturnCode::InvalidPropertyValue);
    channels = newChannels;
    bufferSize = newBufferSize;
    return static_cast<int>(elem::ReturnCode::Ok);
}

} // namespace brisel::stream
