#pragma once
// Raises the calling thread's scheduling priority so that a loaded machine does not hold it up: the
// real-time policy (SCHED_FIFO) where the system allows it, within the user's real-time limit
// (RLIMIT_RTPRIO) when that is lower, and otherwise a nice value of -10, or as low as the user's nice limit
// (RLIMIT_NICE) lets it go. Where neither is allowed the thread stays as it is; nothing fails.

namespace brisel {

enum class RaisedPriority { realtime, nice, none };

struct ThreadPriorityRequest {
    int realtimePriority = 1;   // 1..99
    // Whether threads the caller starts afterwards start at the raised priority too; otherwise they
    // start at the normal one.
    bool inheritedByNewThreads = false;
};

RaisedPriority raiseCallingThreadPriority(const ThreadPriorityRequest& request);

} // namespace brisel
