#pragma once
// A bounded FIFO between exactly one writer thread and one reader thread, without locks. Storage is
// allocated at construction; a push into a full queue fails and the item stays with the caller. A popped
// slot is moved from, so a queue of shared pointers holds no reference to what it handed over.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace elem {

template <typename T>
class SingleWriterSingleReaderQueue {
public:
    explicit SingleWriterSingleReaderQueue(std::size_t capacity) : slots(capacity + 1) {}

    bool push(T item) {   // writer thread
        const auto w = writeIndex.load(std::memory_order_relaxed);
        const auto next = advance(w);
        if (next == readIndex.load(std::memory_order_acquire))
            return false;
        slots[w] = std::move(item);
        writeIndex.store(next, std::memory_order_release);
        return true;
    }

    bool pop(T& out) {   // reader thread
        const auto r = readIndex.load(std::memory_order_relaxed);
        if (r == writeIndex.load(std::memory_order_acquire))
            return false;
        out = std::move(slots[r]);
        readIndex.store(advance(r), std::memory_order_release);
        return true;
    }

    std::size_t size() const {   // either thread; a snapshot
        const auto w = writeIndex.load(std::memory_order_acquire);
        const auto r = readIndex.load(std::memory_order_acquire);
        return w >= r ? w - r : slots.size() - (r - w);
    }

    std::size_t capacity() const { return slots.size() - 1; }

private:
    std::uint32_t advance(std::uint32_t index) const {
        return index + 1 == slots.size() ? 0 : index + 1;
    }

    std::vector<T> slots;
    std::atomic<std::uint32_t> readIndex{0};
    std::atomic<std::uint32_t> writeIndex{0};
};

} // namespace elem
