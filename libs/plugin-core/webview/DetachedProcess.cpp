#include "DetachedProcess.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace brisel {

namespace {

constexpr auto pollInterval = std::chrono::milliseconds(20);

// The threads that wait for started programs. They are joined, never detached: a host may unload the
// plug-in's library while a program still runs, and no thread may then be left running its code. When
// the library goes, the waiters stop at once (the programs run on, unwatched).
class Waiters {
public:
    static Waiters& instance() {
        static Waiters waiters;
        return waiters;
    }

    void add(pid_t child, std::function<void(int)> ended) {
        std::lock_guard lock(mutex);
        if (stopping)
            return;   // the library is going: nobody waits any more
        waiters.remove_if([](Waiter& w) {
            if (!w.done->load())
                return false;
            w.thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        waiters.push_back({ std::thread([this, child, ended = std::move(ended), done] {
                                wait(child, ended);
                                done->store(true);
                            }),
                            done });
    }

    ~Waiters() {
        std::list<Waiter> running;
        {
            std::lock_guard lock(mutex);
            stopping = true;
            running = std::move(waiters);
        }
        // Outside the lock: a waiter may be starting a program from its `ended` right now.
        for (auto& w : running)
            w.thread.join();
    }

private:
    struct Waiter {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void wait(pid_t child, const std::function<void(int)>& ended) {
        int status = 0;
        while (!stopping) {
            const pid_t result = waitpid(child, &status, WNOHANG);
            if (result == child) {
                if (ended)
                    ended(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
                return;
            }
            if (result < 0 && errno != EINTR)
                return;
            std::this_thread::sleep_for(pollInterval);
        }
    }

    std::mutex mutex;
    std::list<Waiter> waiters;
    std::atomic<bool> stopping { false };
};

} // namespace

bool startDetached(const std::vector<std::string>& argv, std::function<void(int exitStatus)> ended) {
    if (argv.empty())
        return false;
    std::vector<std::string> arguments = argv;
    std::vector<char*> pointers;
    for (auto& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    pid_t child = 0;
    if (posix_spawnp(&child, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0)
        return false;
    Waiters::instance().add(child, std::move(ended));
    return true;
}

} // namespace brisel
