#include "ThreadPriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace brisel {

namespace {

constexpr int fallbackNice = -10;

bool setPolicy(int policy, int priority, bool inherited) {
    sched_param parameter {};
    parameter.sched_priority = priority;
    // For the calling thread only (0); the flag keeps the policy and a negative nice value from the
    // threads it starts.
    return ::sched_setscheduler(0, policy | (inherited ? 0 : SCHED_RESET_ON_FORK), &parameter) == 0;
}

// The limit's soft value, or `unlimited` when it has none.
long softLimit(int resource, long unlimited) {
    rlimit limit {};
    if (::getrlimit(resource, &limit) != 0)
        return 0;
    return limit.rlim_cur == RLIM_INFINITY ? unlimited : static_cast<long>(limit.rlim_cur);
}

} // namespace

RaisedPriority raiseCallingThreadPriority(const ThreadPriorityRequest& request) {
    const int wanted = std::clamp(request.realtimePriority, 1, 99);
    if (setPolicy(SCHED_FIFO, wanted, request.inheritedByNewThreads))
        return RaisedPriority::realtime;
    if (const long limit = softLimit(RLIMIT_RTPRIO, 99); limit >= 1 && limit < wanted
        && setPolicy(SCHED_FIFO, static_cast<int>(limit), request.inheritedByNewThreads))
        return RaisedPriority::realtime;

    // A privileged thread may take any nice value; the nice limit n lets another go down to 20 - n.
    const id_t thread = static_cast<id_t>(::gettid());
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, thread);
    if (errno != 0)
        return RaisedPriority::none;
    const int allowed = static_cast<int>(20 - std::clamp(softLimit(RLIMIT_NICE, 40), 0L, 40L));
    for (const int value : { fallbackNice, std::max(fallbackNice, allowed) })
        if (value < current && setPolicy(SCHED_OTHER, 0, request.inheritedByNewThreads)
            && ::setpriority(PRIO_PROCESS, thread, value) == 0)
            return RaisedPriority::nice;
    return RaisedPriority::none;
}

} // namespace brisel
