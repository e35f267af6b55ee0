#pragma once
// A stream node's thread with the flag that keeps its loop going. The audio thread reads the flag;
// stopping clears it and joins the thread, which every loop notices within one of its waits. The thread
// runs at a raised priority, below a host's audio thread, and so do the threads it starts (ZeroMQ's I/O
// threads among them): a stream that a loaded machine holds up by more than the receiver's target fill
// is heard as a gap. For the same reason they all run on the one CPU that every instance's stream
// threads share, so that a frame passes from thread to thread without waiting for an idle CPU to wake.

#include "../core/SharedCpu.h"
#include "../core/ThreadPriority.h"

#include <atomic>
#include <thread>
#include <utility>

namespace brisel {

class StreamThread {
public:
    static constexpr int streamThreadPriority = 1;   // SCHED_FIFO: the lowest, below any host's audio thread

    ~StreamThread() { stop(); }

    template <typename Body>
    void start(Body&& body) {
        running = true;
        thread = std::thread([body = std::forward<Body>(body)]() mutable {
            (void) raiseCallingThreadPriority({ streamThreadPriority, true });
            (void) keepCallingThreadOnSharedCpu();
            body();
        });
    }

    void stop() {
        running = false;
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
