#pragma once
// Hands audio between the audio thread and a stream thread without locks: a planar ring for exactly one
// writer thread and one reader thread. The writer never waits: frames that do not fit are dropped,
// because a late frame is worth less than a steady audio thread. One slot always stays empty, so a ring
// of capacity C holds at most C - 1 frames. Storage is allocated once, at construction.
//
// The forms that take a channel count touch only the channels both sides have: a source with fewer
// channels than the ring stores silence in the others, a destination with fewer channels skips the
// ring's others.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>

namespace brisel {

template <typename Sample>
class RingBuffer {
public:
    RingBuffer(std::size_t numChannels, std::size_t capacity)
        : channelCount(numChannels), slotCount(std::max<std::size_t>(capacity, 1)),
          data(new Sample[channelCount * slotCount]()) {}

    std::size_t numChannels() const { return channelCount; }
    std::size_t capacity() const { return slotCount; }

    // Writer thread: copies up to numFrames frames of every channel; returns the frames taken.
    std::size_t write(const Sample* const* source, std::size_t numFrames) {
        return write(source, channelCount, numFrames);
    }
    std::size_t write(const Sample* const* source, std::size_t numSourceChannels, std::size_t numFrames) {
        if (numFrames == 0 || source == nullptr)
            return 0;
        const std::size_t w = writeIndex.load(std::memory_order_relaxed);
        const std::size_t r = readIndex.load(std::memory_order_acquire);
        const std::size_t n = std::min(numFrames, (r + slotCount - w - 1) % slotCount);
        if (n == 0)
            return 0;
        const std::size_t first = std::min(n, slotCount - w);
        for (std::size_t c = 0; c < channelCount; ++c) {
            Sample* slots = data.get() + c * slotCount;
            if (c < numSourceChannels && source[c] != nullptr) {
                std::copy(source[c], source[c] + first, slots + w);
                std::copy(source[c] + first, source[c] + n, slots);
            } else {
                std::fill(slots + w, slots + w + first, Sample(0));
                std::fill(slots, slots + (n - first), Sample(0));
            }
        }
        writeIndex.store((w + n) % slotCount, std::memory_order_release);
        return n;
    }

    // Reader thread: moves up to numFrames frames of every channel into destination; returns the count.
    std::size_t read(Sample* const* destination, std::size_t numFrames) {
        return consume(destination, channelCount, numFrames, [](Sample& out, Sample in) { out = in; });
    }

    // Reader thread: like read, but adds each ring sample times gain to the destination's sample.
    std::size_t readAndAdd(Sample* const* destination, std::size_t numFrames, Sample gain) {
        return readAndAdd(destination, channelCount, numFrames, gain);
    }
    std::size_t readAndAdd(Sample* const* destination, std::size_t numDestinationChannels, std::size_t numFrames,
                           Sample gain) {
        return consume(destination, numDestinationChannels, numFrames,
                       [gain](Sample& out, Sample in) { out += in * gain; });
    }

    // Reader thread: the sample of the channel offset frames after the oldest waiting one; offset must be
    // below availableToRead().
    Sample peek(std::size_t channel, std::size_t offset) const {
        const std::size_t r = readIndex.load(std::memory_order_relaxed);
        return data[channel * slotCount + (r + offset) % slotCount];
    }

    // Reader thread: drops up to numFrames of the oldest frames; returns the count.
    std::size_t discard(std::size_t numFrames) {
        const std::size_t r = readIndex.load(std::memory_order_relaxed);
        const std::size_t n = std::min(numFrames, availableToRead());
        readIndex.store((r + n) % slotCount, std::memory_order_release);
        return n;
    }

    // Reader thread: the frames waiting.
    std::size_t availableToRead() const {
        const std::size_t w = writeIndex.load(std::memory_order_acquire);
        const std::size_t r = readIndex.load(std::memory_order_relaxed);
        return (w + slotCount - r) % slotCount;
    }

private:
    template <typename Combine>
    std::size_t consume(Sample* const* destination, std::size_t numDestinationChannels, std::size_t numFrames,
                        Combine combine) {
        if (numFrames == 0 || destination == nullptr)
            return 0;
        const std::size_t r = readIndex.load(std::memory_order_relaxed);
        const std::size_t w = writeIndex.load(std::memory_order_acquire);
        const std::size_t n = std::min(numFrames, (w + slotCount - r) % slotCount);
        if (n == 0)
            return 0;
        const std::size_t channels = std::min(channelCount, numDestinationChannels);
        for (std::size_t c = 0; c < channels; ++c) {
            const Sample* slots = data.get() + c * slotCount;
            Sample* out = destination[c];
            if (out == nullptr)
                continue;
            for (std::size_t i = 0; i < n; ++i)
                combine(out[i], slots[(r + i) % slotCount]);
        }
        readIndex.store((r + n) % slotCount, std::memory_order_release);
        return n;
    }

    const std::size_t channelCount;
    const std::size_t slotCount;   // the channel stride
    std::unique_ptr<Sample[]> data;
    std::atomic<std::size_t> readIndex { 0 };
    std::atomic<std::size_t> writeIndex { 0 };
};

} // namespace brisel
