/*
 * Workers sleep in work() until a job is queued or the pool stops, run jobs outside the lock, and
 * keep a running count so that waitUntilIdle() also waits for jobs already taken off the queue.
 */
#include "ThreadPool.h"

namespace brisel {

ThreadPool::ThreadPool(std::size_t numThreads) {
    for (std::size_t i = 0; i < numThreads; ++i)
        workers.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
    stopRequested = true;
    {
        std::lock_guard lock(mutex);
        // Set under the mutex so that no worker can check the wait condition, miss this change and
        // then sleep through the notification.
        stopping = true;
    }
    workAvailable.notify_all();
    for (auto& worker : workers)
        worker.join();
}

void ThreadPool::addJob(Job job) {
    {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(job));
    }
    workAvailable.notify_one();
}

void ThreadPool::waitUntilIdle() {
    std::unique_lock lock(mutex);
    jobFinished.wait(lock, [this] { return queue.empty() && running == 0; });
}

void ThreadPool::work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex);
            workAvailable.wait(lock, [this] { return stopping || !queue.empty(); });
            if (queue.empty())
                return;   // stopping, and every queued job has run
            job = std::move(queue.front());
            queue.pop_front();
            ++running;
        }
        job(StopToken(stopRequested));
        // Destroys the job's captures before running drops, so they are gone once waitUntilIdle()
        // returns.
        job = nullptr;
        {
            std::lock_guard lock(mutex);
            --running;
        }
        jobFinished.notify_all();
    }
}

} // namespace brisel
