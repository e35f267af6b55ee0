#include "DeviceClock.h"

#include <plugin-core/core/ThreadPriority.h>

#include <thread>

namespace brisel::host {

DeviceClock::DeviceClock(double rate, int frames) : sampleRate(rate), blockSize(frames) {}

DeviceClock::Clock::time_point DeviceClock::dueTime(std::int64_t frame) const {
    const std::chrono::duration<double> offset(static_cast<double>(frame + droppedFrames) / sampleRate);
    return *origin + std::chrono::duration_cast<Clock::duration>(offset);
}

void DeviceClock::waitForBlock(std::int64_t frame) {
    if (!origin) {
        (void) brisel::raiseCallingThreadPriority({ devicePriority, false });
        origin = Clock::now() - std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(static_cast<double>(frame) / sampleRate));
    }
    std::this_thread::sleep_until(dueTime(frame));
}

void DeviceClock::blockDone(std::int64_t frame) {
    if (!origin)
        return;
    const auto now = Clock::now();
    const auto due = dueTime(frame);
    if (now <= due)
        return;
    ++late;
    const double missed = std::chrono::duration<double>(now - due).count();
    const double period = static_cast<double>(blockSize) / sampleRate;
    droppedFrames += (static_cast<std::int64_t>(missed / period) + 1) * blockSize;
}

} // namespace brisel::host
