#pragma once
// A thread of the test process in a network namespace of its own, with its loopback device up, as if it
// were another machine: the sockets and threads opened by what it runs live in that namespace, and its
// shell commands (`ip`) configure it. Making one needs the right to (root); failure() says why not.

#include <sys/syscall.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace brisel::test {

class NetworkNamespaceThread {
public:
    NetworkNamespaceThread() {
        std::promise<void> started;
        thread = std::thread([this, &started] {
            if (::unshare(CLONE_NEWNET) != 0)
                problem = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
            else if (std::system("command -v ip >/dev/null") != 0)
                problem = "the ip command (iproute2) is not installed";
            else if (std::system("ip link set lo up") != 0)
                problem = "ip link set lo up failed";
            id = static_cast<pid_t>(::syscall(SYS_gettid));
            started.set_value();
            serve();
        });
        started.get_future().wait();
    }

    ~NetworkNamespaceThread() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        thread.join();
    }

    NetworkNamespaceThread(const NetworkNamespaceThread&) = delete;
    NetworkNamespaceThread& operator=(const NetworkNamespaceThread&) = delete;

    // Empty when the namespace is there; otherwise why it is not.
    const std::string& failure() const { return problem; }
    // Names the namespace to `ip ... netns`.
    pid_t threadId() const { return id; }

    // Runs the function on the thread, in its namespace, and answers its result (or throws its exception).
    template <typename Function>
    auto run(Function&& function) -> decltype(function()) {
        std::packaged_task<decltype(function())()> task(std::forward<Function>(function));
        auto result = task.get_future();
        {
            std::lock_guard lock(mutex);
            tasks.emplace_back([&task] { task(); });
        }
        wake.notify_one();
        return result.get();
    }

    // Runs a shell command in the namespace; answers whether it exited with 0.
    bool shell(const std::string& command) {
        return run([&] { return std::system(command.c_str()) == 0; });
    }

private:
    void serve() {
        std::unique_lock lock(mutex);
        while (true) {
            wake.wait(lock, [this] { return stopping || !tasks.empty(); });
            if (tasks.empty())
                return;
            auto task = std::move(tasks.front());
            tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::string problem;
    pid_t id = 0;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    std::thread thread;
};

} // namespace brisel::test
