#include "SerialJobQueue.h"

#include "BackgroundJobs.h"

namespace brisel {

SerialJobQueue::SerialJobQueue(Executor executor) : executor(std::move(executor)) {}

void SerialJobQueue::add(std::function<void()>&& job) {
    {
        std::lock_guard lock(state->lock);
        state->jobs.push_back(std::move(job));
        if (state->draining)
            return;   // the running drain takes it
        state->draining = true;
    }
    executor([state = state] { _drain(state); });
}

void SerialJobQueue::_drain(const std::shared_ptr<State>& state) {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(state->lock);
            if (state->jobs.empty()) {
                state->draining = false;
                return;
            }
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
        }
        runLoggingFailure(job);
    }
}

} // namespace brisel
