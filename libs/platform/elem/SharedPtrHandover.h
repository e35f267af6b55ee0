#pragma once
// Hands objects built on the property thread (the thread that applies instructions) to the audio
// thread, newest wins, with one atomic exchange and without the audio thread ever dropping a reference:
// the property side owns every object it published and frees one only once the audio thread has moved
// on to a newer one (or never took it). Publishing never fails, however long the audio thread sleeps.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace elem {

template <typename T>
class SharedPtrHandover {
public:
    SharedPtrHandover() = default;
    SharedPtrHandover(const SharedPtrHandover&) = delete;
    SharedPtrHandover& operator=(const SharedPtrHandover&) = delete;

    // Property thread: makes `item` the newest; the audio thread takes it at its next current().
    void publish(std::shared_ptr<T> item) {
        entries.push_back(std::make_unique<Entry>(Entry{std::move(item), ++lastGeneration}));
        if (Entry* untaken = pending.exchange(entries.back().get(), std::memory_order_acq_rel)) {
            // The audio thread never saw it, so nothing can still be using it.
            entries.erase(std::find_if(entries.begin(), entries.end(),
                                       [untaken](const auto& e) { return e.get() == untaken; }));
        }
        releaseUnused();
    }

    // Property thread: frees what the audio thread has moved past.
    void releaseUnused() {
        if (entries.size() < 2)
            return;
        const std::uint64_t used = inUse.load(std::memory_order_acquire);
        const Entry* last = entries.back().get();
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const auto& e) { return e.get() != last && e->generation < used; }),
                      entries.end());
    }

    // Property thread: the newest published object, or null.
    T* newest() const { return entries.empty() ? nullptr : entries.back()->item.get(); }

    // Audio thread: the newest object published before this call, or null before the first one. It
    // only exchanges when something is pending: an exchange would stall the audio thread's stores.
    T* current() {
        if (!pending.load(std::memory_order_relaxed))
            return audioEntry ? audioEntry->item.get() : nullptr;
        if (Entry* next = pending.exchange(nullptr, std::memory_order_acq_rel)) {
            audioEntry = next;
            inUse.store(next->generation, std::memory_order_release);
        }
        return audioEntry ? audioEntry->item.get() : nullptr;
    }

private:
    struct Entry {
        std::shared_ptr<T> item;
        std::uint64_t generation;
    };

    std::vector<std::unique_ptr<Entry>> entries;   // property thread: oldest first
    std::uint64_t lastGeneration = 0;
    std::atomic<Entry*> pending{nullptr};
    std::atomic<std::uint64_t> inUse{0};           // generation the audio thread renders with
    Entry* audioEntry = nullptr;                   // audio thread only
};

} // namespace elem
