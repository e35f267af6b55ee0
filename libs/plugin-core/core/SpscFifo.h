#pragma once
// Hands items from one writer thread to one reader thread without locks: N items in N + 1 slots, 32-bit
// atomic indices. A push into a full FIFO fails and the item stays with the caller. Popping moves the item
// out, so a shared pointer's slot is left empty and the reader never frees memory by overwriting.

#include <atomic>
#include <cstdint>
#include <vector>

namespace brisel {

template <typename T>
class SpscFifo {
public:
    explicit SpscFifo(std::uint32_t capacity = 1) { reset(capacity); }

    // Not thread-safe: only while neither side uses the FIFO.
    void reset(std::uint32_t capacity) {
        slots.assign(capacity + 1, T {});
        readIndex.store(0);
        writeIndex.store(0);
    }

    std::uint32_t capacity() const { return static_cast<std::uint32_t>(slots.size() - 1); }

    bool push(const T& item) {
        const auto write = writeIndex.load(std::memory_order_relaxed);
        const auto next = write == capacity() ? 0 : write + 1;
        if (next == readIndex.load(std::memory_order_acquire))
            return false;
        slots[write] = item;
        writeIndex.store(next, std::memory_order_release);
        return true;
    }

    bool pop(T& item) {
        const auto read = readIndex.load(std::memory_order_relaxed);
        if (read == writeIndex.load(std::memory_order_acquire))
            return false;
        item = std::move(slots[read]);
        slots[read] = T {};
        readIndex.store(read == capacity() ? 0 : read + 1, std::memory_order_release);
        return true;
    }

    std::uint32_t size() const {
        const auto write = writeIndex.load(std::memory_order_acquire);
        const auto read = readIndex.load(std::memory_order_acquire);
        return write >= read ? write - read : capacity() + 1 - (read - write);
    }

private:
    std::vector<T> slots;
    std::atomic<std::uint32_t> readIndex { 0 };
    std::atomic<std::uint32_t> writeIndex { 0 };
};

} // namespace brisel
