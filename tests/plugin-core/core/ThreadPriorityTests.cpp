// A thread asks for a real-time priority and gets what the system allows it: the real-time policy
// (within the user's real-time limit), a lower nice value (within the nice limit), or nothing. Each case
// runs in a thread of its own that gives up the privilege to change priorities where the case says so
// (capabilities belong to a thread); the limits belong to the process and are put back after each case.

#include <plugin-core/core/ThreadPriority.h>

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace brisel {
namespace {

// Takes CAP_SYS_NICE from the calling thread's effective capabilities; false when it could not.
bool dropPriorityPrivilege() {
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[2] {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

struct Scheduling {
    int policy = -1;
    int priority = -1;
    int nice = 99;
};

Scheduling callingThreadScheduling() {
    Scheduling s;
    sched_param parameter {};
    s.policy = ::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    if (::sched_getparam(0, &parameter) == 0)
        s.priority = parameter.sched_priority;
    errno = 0;
    s.nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    return s;
}

class LimitsPutBack {
public:
    LimitsPutBack() {
        ::getrlimit(RLIMIT_RTPRIO, &rtprio);
        ::getrlimit(RLIMIT_NICE, &nice);
    }
    ~LimitsPutBack() {
        ::setrlimit(RLIMIT_RTPRIO, &rtprio);
        ::setrlimit(RLIMIT_NICE, &nice);
    }

private:
    rlimit rtprio {}, nice {};
};

TEST(ThreadPriority, AThreadGetsTheRealTimePriorityOrTheNiceValueItsLimitsAllowOrKeepsItsOwn) {
    struct Case {
        const char* what;
        bool privileged;
        rlim_t realtimeLimit, niceLimit;
        RaisedPriority raised;
        Scheduling after;
    };
    const Case cases[] = {
        { "privileged", true, 0, 0, RaisedPriority::realtime, { SCHED_FIFO, 12, 0 } },
        { "real-time limit below the priority asked", false, 5, 0, RaisedPriority::realtime, { SCHED_FIFO, 5, 0 } },
        { "real-time limit above it", false, 50, 0, RaisedPriority::realtime, { SCHED_FIFO, 12, 0 } },
        { "nice limit only", false, 0, 25, RaisedPriority::nice, { SCHED_OTHER, 0, -5 } },
        { "generous nice limit", false, 0, 40, RaisedPriority::nice, { SCHED_OTHER, 0, -10 } },
        { "no limits", false, 0, 0, RaisedPriority::none, { SCHED_OTHER, 0, 0 } },
    };
    std::vector<std::string> notRun;
    for (const auto& c : cases) {
        LimitsPutBack limits;
        // Raising a hard limit takes a privilege of its own (CAP_SYS_RESOURCE), which a test may lack.
        const rlimit realtime { c.realtimeLimit, c.realtimeLimit }, nice { c.niceLimit, c.niceLimit };
        if (::setrlimit(RLIMIT_RTPRIO, &realtime) != 0 || ::setrlimit(RLIMIT_NICE, &nice) != 0) {
            notRun.push_back(c.what);
            continue;
        }
        bool dropped = true;
        RaisedPriority raised {};
        Scheduling after;
        std::thread([&] {
            if (!c.privileged)
                dropped = dropPriorityPrivilege();
            raised = raiseCallingThreadPriority({ 12, false });
            after = callingThreadScheduling();
        }).join();
        if (!dropped || (c.privileged && raised != RaisedPriority::realtime)) {
            notRun.push_back(c.what);
            continue;
        }
        EXPECT_EQ(raised, c.raised) << c.what;
        EXPECT_EQ(after.policy, c.after.policy) << c.what;
        EXPECT_EQ(after.priority, c.after.priority) << c.what;
        EXPECT_EQ(after.nice, c.after.nice) << c.what;
    }
    for (const auto& what : notRun)
        std::cout << "not run here (the limits or the privilege cannot be set): " << what << std::endl;
    if (notRun.size() == std::size(cases))
        GTEST_SKIP() << "no case could be set up";
}

// Stream threads hand their priority to the threads they start (ZeroMQ's I/O threads); a device's thread
// hands it to none.
TEST(ThreadPriority, ThreadsStartedAfterwardsInheritThePriorityOnlyWhenAsked) {
    for (const bool inherited : { true, false }) {
        RaisedPriority raised {};
        Scheduling child;
        std::thread([&] {
            raised = raiseCallingThreadPriority({ 7, inherited });
            std::thread([&] { child = callingThreadScheduling(); }).join();
        }).join();
        if (raised != RaisedPriority::realtime)
            GTEST_SKIP() << "this system gives this test no real-time priority";
        EXPECT_EQ(child.policy, inherited ? SCHED_FIFO : SCHED_OTHER) << inherited;
        EXPECT_EQ(child.priority, inherited ? 7 : 0) << inherited;
    }
}

} // namespace
} // namespace brisel
