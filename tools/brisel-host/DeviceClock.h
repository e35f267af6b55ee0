#pragma once
// Calls blocks on a fixed grid of the steady clock, as an audio device calls its callback: the first
// wait starts the grid, and the block that starts at frame f is due f frames later. A block that
// finishes after the next one is due is late: it is counted, and the time missed is dropped as a
// device's xrun drops it, so the next block is due at the first grid point after now instead of the
// blocks that follow being played back to back to catch up. As a device's callback thread, the thread
// that waits for the blocks plays at a real-time priority where the system allows it (threads it starts
// afterwards do not), above the stream threads of the instances it plays.

#include <chrono>
#include <cstdint>
#include <optional>

namespace brisel::host {

class DeviceClock {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int devicePriority = 20;   // SCHED_FIFO

    // Both must be positive.
    DeviceClock(double sampleRate, int blockSize);

    // Waits until the block that starts at this frame of the render is due.
    void waitForBlock(std::int64_t frame);
    // The block that ends at this frame of the render has been played.
    void blockDone(std::int64_t frame);

    std::int64_t lateBlocks() const { return late; }

private:
    Clock::time_point dueTime(std::int64_t frame) const;

    const double sampleRate;
    const std::int64_t blockSize;
    std::optional<Clock::time_point> origin;
    std::int64_t droppedFrames = 0;   // the time missed by late blocks, in whole blocks
    std::int64_t late = 0;
};

} // namespace brisel::host
