#pragma once
// Wakes a stream thread that waits for the audio thread's next block, without the audio thread ever
// waiting: `notify` is one atomic exchange, plus a futex wake-up (a system call that never blocks) only
// while the thread sleeps. A notification while nobody waits is kept, and the next wait returns at once;
// the waiter checks its condition after it has said that it waits, so nothing between its check and its
// sleep is missed. One waiting thread; any number of notifying threads.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace brisel {

class WakeSignal {
public:
    // Any thread, the audio thread included.
    void notify();

    // The waiting thread: returns once notified (now or since the last wait), once ready() holds, or
    // after the time-out.
    template <typename Ready>
    void wait(Ready&& ready, std::chrono::nanoseconds timeout) {
        if (state.exchange(waiting, std::memory_order_acq_rel) != notified) {
            std::atomic_thread_fence(std::memory_order_seq_cst);
            if (!ready())
                sleep(timeout);
        }
        state.exchange(idle, std::memory_order_acq_rel);
    }

private:
    static constexpr std::uint32_t idle = 0, waiting = 1, notified = 2;

    void sleep(std::chrono::nanoseconds timeout);   // while the state is `waiting`

    std::atomic<std::uint32_t> state { idle };
};

} // namespace brisel
