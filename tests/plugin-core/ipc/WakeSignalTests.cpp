#include <plugin-core/ipc/WakeSignal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace brisel {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long one wait took, in the waiting thread.
template <typename Ready>
Clock::duration timedWait(WakeSignal& signal, Ready&& ready, std::chrono::nanoseconds timeout) {
    const auto start = Clock::now();
    signal.wait(std::forward<Ready>(ready), timeout);
    return Clock::now() - start;
}

// A wait ends at its time-out unless it is told otherwise: by a notification that came before it (once:
// the next wait sleeps again), by a condition that already holds, or by a notification from another
// thread while it sleeps. The bounds are ten seconds away from what happens, so a loaded machine cannot
// tip them.
TEST(WakeSignal, AWaitEndsOnANotificationBeforeOrDuringItOrOnItsConditionAndElseAtItsTimeOut) {
    WakeSignal signal;
    const auto never = [] { return false; };
    EXPECT_GE(timedWait(signal, never, 20ms), 20ms) << "nothing told it to end";

    signal.notify();
    EXPECT_LT(timedWait(signal, never, 10s), 5s) << "a notification before the wait";
    EXPECT_GE(timedWait(signal, never, 20ms), 20ms) << "that notification was taken by the wait before";

    EXPECT_LT(timedWait(signal, [] { return true; }, 10s), 5s) << "a condition that already holds";

    for (int round = 0; round < 50; ++round) {
        std::atomic<bool> ready { false };
        std::thread notifier([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(round * 100));
            ready = true;
            signal.notify();
        });
        Clock::duration longest {};
        while (!ready)
            longest = std::max(longest, timedWait(signal, [&] { return ready.load(); }, 10s));
        notifier.join();
        EXPECT_LT(longest, 5s) << "a notification during the wait, round " << round;
    }
}

} // namespace
} // namespace brisel
