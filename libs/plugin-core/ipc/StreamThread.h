#pragma once
// A stream node's thread with the flag that keeps its loop going. The audio thread reads the flag;
// stopping clears it and joins the thread, which every loop notices within one of its waits.

#include <atomic>
#include <thread>
#include <utility>

namespace brisel {

class StreamThread {
public:
    ~StreamThread() { stop(); }

    template <typename Body>
    void start(Body&& body) {
        running = true;
        thread = std::thread(std::forward<Body>(body));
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
