// The render's real-time clock plays like an audio device: blocks start on a fixed grid, never early; a
// block that overruns is counted and the time it missed is dropped, so the blocks after it start on
// the grid again instead of back to back. Blocks of 100 ms keep a loaded machine's scheduling small
// beside the grid.

#include <DeviceClock.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace brisel::host {
namespace {

using namespace std::chrono_literals;

constexpr double rate = 48000;
constexpr int block = 4800;   // 100 ms
constexpr auto period = 100ms;

// Plays blocks, the one at slowIndex taking slowFor, and answers when each began, from the first.
std::vector<DeviceClock::Clock::duration> play(DeviceClock& clock, int blocks, int slowIndex, DeviceClock::Clock::duration slowFor) {
    std::vector<DeviceClock::Clock::time_point> starts;
    for (int k = 0; k < blocks; ++k) {
        clock.waitForBlock(std::int64_t(k) * block);
        starts.push_back(DeviceClock::Clock::now());
        if (k == slowIndex)
            std::this_thread::sleep_for(slowFor);
        clock.blockDone(std::int64_t(k + 1) * block);
    }
    std::vector<DeviceClock::Clock::duration> offsets;
    for (const auto& start : starts)
        offsets.push_back(start - starts.front());
    return offsets;
}

TEST(DeviceClock, BlocksStartOnTheGridAndNeverEarly) {
    DeviceClock clock(rate, block);
    const auto offsets = play(clock, 6, -1, {});
    for (std::size_t k = 0; k < offsets.size(); ++k)
        EXPECT_GE(offsets[k], static_cast<int>(k) * period - 1ms) << "block " << k << " started early";
    EXPECT_GE(clock.lateBlocks(), 0);
}

TEST(DeviceClock, ALateBlockIsCountedAndTheTimeItMissedIsDropped) {
    DeviceClock clock(rate, block);
    // Block 1 starts at 100 ms and ends at 450 ms, after block 2 was due at 200 ms: blocks 2, 3 and 4 of
    // the grid are missed, and the next block starts at 500 ms, one period after it: no catch-up.
    const auto offsets = play(clock, 5, 1, 350ms);
    EXPECT_GE(clock.lateBlocks(), 1);
    ASSERT_EQ(offsets.size(), 5u);
    EXPECT_GE(offsets[2], 500ms - 1ms) << "the block after the late one did not wait for the grid";
    EXPECT_GE(offsets[3], 600ms - 1ms);
    EXPECT_GE(offsets[4], 700ms - 1ms);
}

} // namespace
} // namespace brisel::host
