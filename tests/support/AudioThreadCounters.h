#pragma once
// Counts heap allocations, frees and mutex locks made on threads marked as audio threads. A test binary
// that links this replaces the global allocation functions and pthread_mutex_lock.

#include <functional>

namespace brisel::test {

struct AudioThreadCounts {
    long allocations = 0;
    long frees = 0;
    long locks = 0;
};

// Runs the work with the calling thread marked as an audio thread and answers what it did.
AudioThreadCounts countOnAudioThread(const std::function<void()>& work);

} // namespace brisel::test
