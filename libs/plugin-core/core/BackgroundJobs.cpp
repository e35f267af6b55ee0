#include "BackgroundJobs.h"

#include "Log.h"

#include <dlfcn.h>

#include <exception>
#include <sstream>
#include <string>

namespace brisel {

namespace {

// A thread left running a job runs this library's code: never let the host unmap it under the thread.
void keepThisLibraryLoaded() {
    Dl_info info {};
    if (dladdr(reinterpret_cast<void*>(&keepThisLibraryLoaded), &info) != 0 && info.dli_fname != nullptr)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);   // never closed on purpose
}

std::string secondsText(std::chrono::milliseconds wait) {
    std::ostringstream text;
    text << static_cast<double>(wait.count()) / 1000.0 << " s";
    return text.str();
}

} // namespace

void BackgroundJobs::Lifeline::leave() {
    std::lock_guard lock(mutex);
    if (--users == 0)
        left.notify_all();
}

void BackgroundJobs::Lifeline::close() {
    std::unique_lock lock(mutex);
    closing.store(true);
    left.wait(lock, [this] { return users == 0; });
}

BackgroundJobs::BackgroundJobs(int maxThreads) : maxThreads(maxThreads < 1 ? 1 : maxThreads) {}

BackgroundJobs::~BackgroundJobs() {
    if (!closedOnce)
        close(std::chrono::milliseconds(0));
}

void BackgroundJobs::add(std::function<void()>&& job) {
    std::lock_guard lock(queue->mutex);
    if (queue->closed)
        return;
    queue->jobs.push_back(std::move(job));
    if (queue->idle < static_cast<int>(queue->jobs.size()) && static_cast<int>(threads.size()) < maxThreads)
        threads.emplace_back([queue = queue] { work(queue); });
    else
        queue->changed.notify_one();
}

void BackgroundJobs::work(const std::shared_ptr<Queue>& queue) {
    std::unique_lock lock(queue->mutex);
    for (;;) {
        ++queue->idle;
        queue->changed.wait(lock, [&] { return queue->closed || !queue->jobs.empty(); });
        --queue->idle;
        if (queue->closed)
            return;
        auto job = std::move(queue->jobs.front());
        queue->jobs.pop_front();
        ++queue->running;
        lock.unlock();
        runLoggingFailure(job);
        job = nullptr;   // what it captured goes on this thread, before the job counts as ended
        lock.lock();
        --queue->running;
        queue->changed.notify_all();
    }
}

void runLoggingFailure(const std::function<void()>& job) {
    try {
        job();
    } catch (const std::exception& e) {
        Log::error(std::string("Background job failed: ") + e.what());
    } catch (...) {
        Log::error("Background job failed with an unknown exception");
    }
}

bool BackgroundJobs::close(std::chrono::milliseconds wait) {
    closedOnce = true;
    std::deque<std::function<void()>> dropped;
    {
        // First, so that no worker starts a queued job once the running ones see the stop.
        std::lock_guard lock(queue->mutex);
        queue->closed = true;
        dropped.swap(queue->jobs);
        queue->changed.notify_all();
    }
    line->close();
    std::vector<std::thread> workers;
    bool finished = false;
    int abandoned = 0;
    {
        std::unique_lock lock(queue->mutex);
        finished = queue->changed.wait_for(lock, wait, [this] { return queue->running == 0; });
        abandoned = queue->running;
        workers.swap(threads);
    }
    dropped.clear();   // outside the lock: what they captured may take its time to go
    if (finished) {
        for (auto& thread : workers)
            thread.join();
        return true;
    }
    keepThisLibraryLoaded();
    for (auto& thread : workers)
        thread.detach();
    Log::warn(std::to_string(abandoned) + (abandoned == 1 ? " background job" : " background jobs") + " did not end within "
              + secondsText(wait) + " of closing; left to end on " + (abandoned == 1 ? "its" : "their") + " own");
    return false;
}

} // namespace brisel
