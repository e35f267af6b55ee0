#pragma once
// One transmitter's audio at a receiver, from the receive thread (the writer) to the audio thread (the
// reader). It starts to play only once its ring holds the target fill, so that a stream thread late by
// less than about that much is not heard. An underrun fades out over a few samples and waits for the
// target fill again before it fades back in, instead of playing whatever trickles in. A ring that stays
// above the target plus one block for a while drops its oldest audio with a short cross-fade, so the
// latency returns to the target instead of creeping up. The audio thread only reads, adds and counts:
// no locks, no allocation.

#include "RingBuffer.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace brisel {

// What a jitter buffer did, for the log and the benchmark: written by the audio and receive threads,
// read anywhere.
struct JitterFigures {
    std::atomic<std::uint64_t> underruns { 0 };       // fades to silence for want of audio
    std::atomic<std::uint64_t> trims { 0 };           // cross-faded drops of the oldest audio while playing
    std::atomic<std::uint64_t> trimmedFrames { 0 };   // frames dropped by trims and on starting to play
    std::atomic<std::uint64_t> staleFrames { 0 };     // frames of a connection's backlog, never played
    std::atomic<std::size_t> fill { 0 };              // frames waiting at the start of the last block
};

template <typename Sample>
class JitterBuffer {
public:
    // Samples of a fade in, a fade out and a trim's cross-fade.
    static constexpr std::size_t fadeFrames = 32;

    struct Shape {
        std::size_t channels = 0;
        std::size_t capacity = 0;     // ring slots; one stays empty
        std::size_t targetFill = 0;   // frames that wait before playing starts
        std::size_t blockSize = 0;    // the reader's block
        std::size_t windowBlocks = 1; // blocks the fill must stay above the target plus one block before a trim
        JitterFigures* totals = nullptr;   // when set, counts every client's figures too
        std::size_t largestFrame = 0;      // the longest frame of the writer's that the target covers
    };

    explicit JitterBuffer(const Shape& shape)
        : ring(shape.channels, shape.capacity), target(shape.targetFill), largestFrame(shape.largestFrame), block(shape.blockSize),
          windowBlocks(std::max<std::size_t>(shape.windowBlocks, 1)), totals(shape.totals),
          lastOut(shape.channels, Sample(0)) {}

    std::size_t numChannels() const { return ring.numChannels(); }
    // The longest frame whose arrival the target covers: a longer one needs a buffer of another shape.
    std::size_t coveredFrames() const { return largestFrame; }
    const JitterFigures& figures() const { return counts; }

    // Receive thread: stores what fits; returns the frames taken.
    std::size_t write(const Sample* const* source, std::size_t numSourceChannels, std::size_t numFrames) {
        return ring.write(source, numSourceChannels, numFrames);
    }

    // Receive thread: frames that arrived too old to play.
    void countStale(std::size_t numFrames) { count(&JitterFigures::staleFrames, numFrames); }

    // Audio thread: adds this client's next numFrames frames into the destination's channels (those
    // both have), or silence while it waits for the target fill.
    void readAndAdd(Sample* const* destination, std::size_t numDestinationChannels, std::size_t numFrames) {
        if (destination == nullptr || numFrames == 0)
            return;
        const std::size_t channels = std::min(ring.numChannels(), numDestinationChannels);
        std::size_t available = ring.availableToRead();
        counts.fill.store(available, std::memory_order_relaxed);
        if (totals != nullptr)
            totals->fill.store(available, std::memory_order_relaxed);
        if (!playing) {
            if (available < target || target == 0) {
                fadeToSilence(destination, channels, 0, numFrames);
                return;
            }
            // What waited beyond the target while nothing played is the oldest: it goes.
            count(&JitterFigures::trimmedFrames, ring.discard(available - target));
            available = target;
            playing = true;
            fadeInDone = 0;
            decayLeft = 0;
            resetWindow();
        }
        if (available < numFrames) {
            mix(destination, channels, available, 0);
            ring.discard(available);
            decayLeft = fadeFrames;
            fadeToSilence(destination, channels, available, numFrames);
            playing = false;
            count(&JitterFigures::underruns, 1);
            return;
        }
        std::size_t skip = 0;
        windowLowest = std::min(windowLowest, available);
        if (++windowFilled >= windowBlocks) {
            if (windowLowest > target + block)
                skip = std::min(windowLowest - target, available - numFrames);
            resetWindow();
        }
        mix(destination, channels, numFrames, skip);
        ring.discard(numFrames + skip);
        if (skip > 0) {
            count(&JitterFigures::trims, 1);
            count(&JitterFigures::trimmedFrames, skip);
        }
    }

private:
    void count(std::atomic<std::uint64_t> JitterFigures::*figure, std::uint64_t n) {
        (counts.*figure).fetch_add(n, std::memory_order_relaxed);
        if (totals != nullptr)
            (totals->*figure).fetch_add(n, std::memory_order_relaxed);
    }

    void resetWindow() {
        windowLowest = std::numeric_limits<std::size_t>::max();
        windowFilled = 0;
    }

    // Adds count frames from skip frames on, cross-faded from the oldest frames when skip is not 0, and
    // faded in while a start's fade lasts.
    void mix(Sample* const* destination, std::size_t channels, std::size_t count, std::size_t skip) {
        const std::size_t crossFrames = skip > 0 ? std::min(fadeFrames, count) : 0;
        for (std::size_t c = 0; c < channels; ++c) {
            Sample* out = destination[c];
            if (out == nullptr)
                continue;
            Sample x = lastOut[c];
            for (std::size_t i = 0; i < count; ++i) {
                x = ring.peek(c, skip + i);
                if (i < crossFrames) {
                    const Sample w = Sample(i + 1) / Sample(crossFrames + 1);
                    x = w * x + (Sample(1) - w) * ring.peek(c, i);
                }
                if (fadeInDone + i < fadeFrames)
                    x *= Sample(fadeInDone + i + 1) / Sample(fadeFrames + 1);
                out[i] += x;
            }
            lastOut[c] = x;
        }
        fadeInDone = std::min(fadeFrames, fadeInDone + count);
    }

    // From frame `from` of the block on: the rest of a fade from the last sample played to silence.
    void fadeToSilence(Sample* const* destination, std::size_t channels, std::size_t from, std::size_t numFrames) {
        if (decayLeft == 0)
            return;
        const std::size_t count = std::min(decayLeft, numFrames - from);
        for (std::size_t c = 0; c < channels; ++c) {
            if (destination[c] == nullptr)
                continue;
            for (std::size_t i = 0; i < count; ++i)
                destination[c][from + i] += lastOut[c] * Sample(decayLeft - i - 1) / Sample(fadeFrames);
        }
        decayLeft -= count;
        if (decayLeft == 0)
            std::fill(lastOut.begin(), lastOut.end(), Sample(0));
    }

    RingBuffer<Sample> ring;
    const std::size_t target;
    const std::size_t largestFrame;
    const std::size_t block;
    const std::size_t windowBlocks;
    JitterFigures* const totals;
    JitterFigures counts;
    // The audio thread's.
    std::vector<Sample> lastOut;   // per channel, the last sample this client added
    bool playing = false;
    std::size_t fadeInDone = 0;
    std::size_t decayLeft = 0;
    std::size_t windowLowest = std::numeric_limits<std::size_t>::max();
    std::size_t windowFilled = 0;
};

} // namespace brisel
