#pragma once
// Multichannel samples from the audio thread (one writer) to a collecting thread (one reader), without
// locks. The writer never waits: when the reader falls behind, the oldest frames are overwritten. A read
// that the writer overtook while copying is refused rather than returning torn frames.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace elem {

template <typename FloatType>
class MultiChannelRingBuffer {
public:
    MultiChannelRingBuffer(std::size_t numChannels, std::size_t capacityFrames)
        : cap(std::max<std::size_t>(capacityFrames, 1)) {
        for (std::size_t c = 0; c < numChannels; ++c)
            channels.emplace_back(new std::atomic<FloatType>[cap]());
    }

    std::size_t numChannels() const { return channels.size(); }
    std::size_t capacity() const { return cap; }

    // Writer thread. Channels beyond those given are written as silence.
    void write(const FloatType* const* data, std::size_t numDataChannels, std::size_t numFrames) {
        const std::uint64_t start = written.load(std::memory_order_relaxed);
        // Announce the frames about to be overwritten before touching them (the reader checks this).
        started.store(start + numFrames, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for (std::size_t c = 0; c < channels.size(); ++c) {
            auto* slots = channels[c].get();
            for (std::size_t i = 0; i < numFrames; ++i) {
                const FloatType x = c < numDataChannels ? data[c][i] : FloatType(0);
                slots[(start + i) % cap].store(x, std::memory_order_relaxed);
            }
        }
        written.store(start + numFrames, std::memory_order_release);
    }

    // Any thread: every frame ever written, counted from the first; frame k of the stream stays readable
    // until frame k + capacity is written.
    std::uint64_t framesWritten() const { return written.load(std::memory_order_acquire); }

    // Reader thread: the stream position the next read starts at (frames older than the capacity are lost),
    // and the position just after the last frame read or given up as lost by a refused read.
    std::uint64_t nextReadFrame() const {
        const std::uint64_t w = written.load(std::memory_order_acquire);
        return std::max<std::uint64_t>(readPosition, w > cap ? w - cap : 0);
    }
    std::uint64_t framesRead() const { return readPosition; }

    // Reader thread: frames waiting (at most the capacity).
    std::size_t size() const {
        const std::uint64_t w = written.load(std::memory_order_acquire);
        return static_cast<std::size_t>(std::min<std::uint64_t>(w - readPosition, cap));
    }

    // Reader thread: moves the oldest numFrames frames into dest, or answers false and reads nothing
    // when fewer are waiting or the writer overwrote them meanwhile.
    bool read(FloatType* const* dest, std::size_t numDestChannels, std::size_t numFrames) {
        const std::uint64_t w = written.load(std::memory_order_acquire);
        std::uint64_t r = std::max<std::uint64_t>(readPosition, w > cap ? w - cap : 0);
        if (w - r < numFrames)
            return false;
        for (std::size_t c = 0; c < std::min(numDestChannels, channels.size()); ++c) {
            const auto* slots = channels[c].get();
            for (std::size_t i = 0; i < numFrames; ++i)
                dest[c][i] = slots[(r + i) % cap].load(std::memory_order_relaxed);
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        const std::uint64_t s = started.load(std::memory_order_relaxed);
        if (s > r + cap) {
            readPosition = s - cap;   // the overwritten frames are lost
            return false;
        }
        readPosition = r + numFrames;
        return true;
    }

private:
    std::size_t cap;
    std::vector<std::unique_ptr<std::atomic<FloatType>[]>> channels;
    std::atomic<std::uint64_t> started{0};
    std::atomic<std::uint64_t> written{0};
    std::uint64_t readPosition = 0;   // reader thread only
};

} // namespace elem
