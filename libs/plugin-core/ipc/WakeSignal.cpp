#include "WakeSignal.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace brisel {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "a futex is one 32-bit word");

namespace {
std::uint32_t* word(std::atomic<std::uint32_t>& state) { return reinterpret_cast<std::uint32_t*>(&state); }
}

void WakeSignal::notify() {
    std::atomic_thread_fence(std::memory_order_seq_cst);   // what the caller wrote before is seen by the waiter's check
    if (state.exchange(notified, std::memory_order_acq_rel) == waiting)
        (void) ::syscall(SYS_futex, word(state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void WakeSignal::sleep(std::chrono::nanoseconds timeout) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timespec relative { static_cast<std::time_t>(seconds.count()), static_cast<long>((timeout - seconds).count()) };
    // Returns at once when a notification came first; a signal or a spurious wake-up ends the wait early,
    // which the caller's loop takes as any other wake-up.
    (void) ::syscall(SYS_futex, word(state), FUTEX_WAIT_PRIVATE, waiting, &relative, nullptr, 0);
}

} // namespace brisel
