#pragma once
// Hands objects built on the property thread to the audio thread, newest wins, without locks and
// without the audio thread ever dropping the last reference: the property side keeps every object it
// published until the audio thread has let go of it, and frees it there on a later publish.

#include "elem/SingleWriterSingleReaderQueue.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace elem {

template <typename T>
class SharedPtrHandover {
public:
    explicit SharedPtrHandover(std::size_t capacity = 32) : queue(capacity) {}

    // Property thread. False when the audio thread has not taken the earlier items yet (item dropped).
    bool publish(std::shared_ptr<T> item) {
        releaseUnused();
        if (!queue.push(item))
            return false;
        retained.push_back(std::move(item));
        return true;
    }

    // Audio thread: the newest published object, or null before the first one.
    T* current() {
        std::shared_ptr<T> next;
        while (queue.pop(next))
            latest = std::move(next);   // never the last reference: `retained` still holds the old one
        return latest.get();
    }

private:
    void releaseUnused() {
        retained.erase(std::remove_if(retained.begin(), retained.end(),
                                      [](const std::shared_ptr<T>& p) { return p.use_count() == 1; }),
                       retained.end());
    }

    SingleWriterSingleReaderQueue<std::shared_ptr<T>> queue;
    std::shared_ptr<T> latest;                   // audio thread only
    std::vector<std::shared_ptr<T>> retained;    // property thread only
};

} // namespace elem
