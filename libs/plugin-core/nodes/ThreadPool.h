#pragma once
// A fixed set of worker threads running queued jobs in order. Destroying the pool requests a stop
// (jobs may read it through their StopToken), lets the workers finish every queued job, and joins them.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace brisel {

class ThreadPool {
public:
    class StopToken {
    public:
        explicit StopToken(const std::atomic<bool>& flag) : flag(&flag) {}
        bool stopRequested() const { return flag->load(); }

    private:
        const std::atomic<bool>* flag;
    };
    using Job = std::function<void(StopToken)>;

    explicit ThreadPool(std::size_t numThreads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void addJob(Job job);
    // Blocks until the queue is empty and no job runs.
    void waitUntilIdle();

private:
    void work();

    std::vector<std::thread> workers;
    std::deque<Job> queue;
    std::mutex mutex;
    std::condition_variable workAvailable;
    std::condition_variable jobFinished;
    std::atomic<bool> stopRequested { false };
    bool stopping = false;   // under mutex
    std::size_t running = 0;  // under mutex
};

} // namespace brisel
