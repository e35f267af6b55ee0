/*
 * Each side advances only its own index, and its release store hands the slot to the other side's
 * acquire load.
 */
#include "IPCStatusBroadcaster.h"

#include <thread>
#include <utility>

namespace brisel {

bool IPCStatusBroadcaster::push(StatusEvent&& event) {
    while (producerFlag.exchange(true, std::memory_order_acquire))
        std::this_thread::yield();
    const std::uint32_t w = writeIndex.load(std::memory_order_relaxed);
    // One slot stays empty, as equal indexes mean empty: with w 64 and the reader at 0, the push
    // is refused.
    const bool accepted = next(w) != readIndex.load(std::memory_order_acquire);
    if (accepted) {
        slots[w] = std::move(event);
        writeIndex.store(next(w), std::memory_order_release);
    }
    producerFlag.store(false, std::memory_order_release);
    return accepted;
}

bool IPCStatusBroadcaster::pop(StatusEvent& event) {
    const std::uint32_t r = readIndex.load(std::memory_order_relaxed);
    if (r == writeIndex.load(std::memory_order_acquire))
        return false;
    event = std::move(slots[r]);
    slots[r] = StatusEvent {};
    // Stored last, after the slot is emptied: from here a producer may fill it again.
    readIndex.store(next(r), std::memory_order_release);
    return true;
}

} // namespace brisel
