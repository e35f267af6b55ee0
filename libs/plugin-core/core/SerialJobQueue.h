#pragma once
// Runs jobs one at a time, in the order they were added, on the threads of an executor (the processor's
// pool): for work on one shared thing that must neither overlap nor overtake itself, such as the login
// token and the credentials announced after it. Any thread may add. A job that throws, whatever it
// throws, ends only itself (logged): the queue goes on with the next.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace brisel {

class SerialJobQueue {
public:
    using Executor = std::function<void(std::function<void()>&&)>;

    explicit SerialJobQueue(Executor executor);

    void add(std::function<void()>&& job);

private:
    struct State {
        std::mutex lock;
        std::deque<std::function<void()>> jobs;
        bool draining = false;
    };
    static void _drain(const std::shared_ptr<State>& state);

    Executor executor;
    std::shared_ptr<State> state = std::make_shared<State>();
};

} // namespace brisel
