#pragma once
// Hands items from the thread that sets properties to the audio thread through a single-writer/
// single-reader queue of 32 slots, without locks. The writer pushes; when no slot is free the new item
// is dropped. The audio thread drains the queue at the start of each block and keeps only the newest
// item as its current one.
//
// Items are shared pointers, and the audio thread releases its reference to an older item when a newer
// one arrives: whatever is pushed must also be held elsewhere on the writer's side (a pool, the
// runtime's shared resources) so that the audio thread never drops the last reference.

#include <elem/SingleWriterSingleReaderQueue.h>

#include <cstddef>
#include <memory>

namespace brisel {

template <typename T>
class LatestItemHandover {
public:
    static constexpr std::size_t slots = 32;

    // Writer thread. False when the queue was full and the item was dropped.
    bool push(std::shared_ptr<T> item) { return queue.push(std::move(item)); }

    // Audio thread: drains the queue, keeps the newest item and answers it (empty before the first).
    const std::shared_ptr<T>& takeLatest() {
        takeNewest();
        return latest;
    }

    // Audio thread: the same, answering whether any item was taken.
    bool takeNewest() {
        bool taken = false;
        while (queue.pop(incoming)) {
            latest = std::move(incoming);
            taken = true;
        }
        return taken;
    }

    // Audio thread: the item the last takeLatest() kept.
    const std::shared_ptr<T>& current() const { return latest; }

private:
    elem::SingleWriterSingleReaderQueue<std::shared_ptr<T>> queue { slots - 1 };
    std::shared_ptr<T> incoming;   // audio thread; always empty between calls
    std::shared_ptr<T> latest;     // audio thread
};

} // namespace brisel
