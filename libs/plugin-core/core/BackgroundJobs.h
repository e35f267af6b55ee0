#pragma once
// The processor's background jobs (loads, renders, requests) on worker threads of their own, started as
// jobs need them. Closing takes no more jobs, drops those not started yet and waits for the running ones
// a bounded time, so that a job blocked somewhere cannot hang the host that unloads the plug-in. A job
// still running then is abandoned safely: its thread runs it to its end and keeps what the job captured
// alive, the plug-in's library stays loaded while any may run, and the job reaches its owner only through
// its Lifeline, which lets no work at the owner start once closing began.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace brisel {

class BackgroundJobs {
public:
    // Shared by the owner and the jobs it starts; a job captures it by value.
    class Lifeline {
    public:
        // True once the owner is closing: long work checks it and ends early.
        const std::atomic<bool>& stop() const { return closing; }

        // Runs work at the owner and answers true, or answers false without running it once the owner
        // is closing. Closing waits for work in progress, so keep it short and never blocking.
        template <typename Work>
        bool whileOwnerLives(Work&& work) {
            {
                std::lock_guard lock(mutex);
                if (closing.load())
                    return false;
                ++users;
            }
            struct Leave {
                Lifeline& line;
                ~Leave() { line.leave(); }
            } leave { *this };
            work();
            return true;
        }

    private:
        friend class BackgroundJobs;
        void leave();
        void close();   // no new work starts; waits for the work in progress

        std::mutex mutex;
        std::condition_variable left;
        int users = 0;
        std::atomic<bool> closing { false };
    };

    explicit BackgroundJobs(int maxThreads);
    ~BackgroundJobs();   // closes without waiting, when close was not called
    BackgroundJobs(const BackgroundJobs&) = delete;
    BackgroundJobs& operator=(const BackgroundJobs&) = delete;

    // Any thread. After close, the job is dropped unrun.
    void add(std::function<void()>&& job);

    std::shared_ptr<Lifeline> lifeline() const { return line; }

    // Answers true when every running job ended within the wait (their threads are then joined), false
    // when some were abandoned (logged).
    bool close(std::chrono::milliseconds wait);

private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::function<void()>> jobs;
        int idle = 0;
        int running = 0;
        bool closed = false;
    };
    static void work(const std::shared_ptr<Queue>& queue);

    const int maxThreads;
    std::shared_ptr<Queue> queue = std::make_shared<Queue>();
    std::shared_ptr<Lifeline> line = std::make_shared<Lifeline>();
    std::vector<std::thread> threads;   // guarded by queue->mutex
    bool closedOnce = false;
};

// Runs one job and logs whatever it throws, of any type, as a failed background job: a job's failure
// ends only that job.
void runLoggingFailure(const std::function<void()>& job);

} // namespace brisel
