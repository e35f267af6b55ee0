#pragma once
// A bounded queue between exactly one writer thread and one reader thread, without locks: 32 slots, at
// most 31 items waiting. A push into a full queue fails and the item is dropped; a popped slot is moved
// from, so a queue of shared pointers keeps no reference to what it handed over. Readers drain it:
// they pop until it is empty and keep the newest item, or act on every item in order.

#include <array>
#include <atomic>
#include <cstddef>
#include <utility>

namespace brisel {

template <typename T>
class HandOverQueue {
public:
    static constexpr std::size_t slotCount = 32;
    static constexpr std::size_t indexMask = slotCount - 1;

    // Writer thread. False when 31 items wait.
    bool push(T item) {
        const std::size_t w = writeIndex.load(std::memory_order_relaxed);
        const std::size_t r = readIndex.load(std::memory_order_acquire);
        if (((w - r) & indexMask) == indexMask)
            return false;
        slots[w] = std::move(item);
        writeIndex.store((w + 1) & indexMask, std::memory_order_release);
        return true;
    }

    // Reader thread. False when empty.
    bool pop(T& item) {
        const std::size_t r = readIndex.load(std::memory_order_relaxed);
        const std::size_t w = writeIndex.load(std::memory_order_acquire);
        if (((w - r) & indexMask) == 0)
            return false;
        item = std::move(slots[r]);
        slots[r] = T {};
        readIndex.store((r + 1) & indexMask, std::memory_order_release);
        return true;
    }

    // Reader thread: pops every item and keeps the newest in held (unchanged when the queue is empty).
    void drainInto(T& held) {
        T item {};
        while (pop(item))
            held = std::move(item);
    }

private:
    std::array<T, slotCount> slots {};
    std::atomic<std::size_t> readIndex { 0 };
    std::atomic<std::size_t> writeIndex { 0 };
};

} // namespace brisel
