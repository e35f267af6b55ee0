#pragma once
// A stream node's thread with the flag that keeps its loop going. The audio thread reads the flag;
// stopping clears it, wakes the loop where the caller says how, and joins the thread, which every loop
// notices within one of its waits. Each caller says where the thread runs and why: its priority (and
// that of the threads it starts, ZeroMQ's I/O threads among them) and whether it keeps to the one CPU
// that every instance's stream threads share.

#include "../core/SharedCpu.h"
#include "../core/ThreadPriority.h"

#include <atomic>
#include <thread>
#include <utility>

namespace brisel {

class StreamThread {
public:
    struct Placement {
        int realtimePriority = 1;   // SCHED_FIFO where the system allows it, inherited by the threads it starts
        bool onSharedCpu = false;   // on the highest CPU it may use, as every instance's stream threads
    };

    ~StreamThread() { stop(); }

    template <typename Body>
    void start(Placement placement, Body&& body) {
        running = true;
        thread = std::thread([placement, body = std::forward<Body>(body)]() mutable {
            (void) raiseCallingThreadPriority({ placement.realtimePriority, true });
            if (placement.onSharedCpu)
                (void) keepCallingThreadOnSharedCpu();
            body();
        });
    }

    void stop() {
        stop([] {});
    }

    // Clears the flag, then calls wake() so that a loop asleep until its next event notices at once.
    template <typename Wake>
    void stop(Wake&& wake) {
        running = false;
        wake();
        if (thread.joinable())
            thread.join();
    }

    // The thread's own loop ends on an error: the node stays silent until it is started again.
    void markStopped() { running = false; }

    bool isRunning() const { return running.load(std::memory_order_acquire); }

private:
    std::atomic<bool> running { false };
    std::thread thread;
};

} // namespace brisel
