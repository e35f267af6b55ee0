#pragma once
// How often the threads of a given name in a process have gone to sleep so far (their voluntary context
// switches, as /proc shows them): each sleep is one wake-up later, so tests can count the wake-ups that
// some work costs without looking at a clock. Also how many write calls they made, which counts the
// rounds a GLib main loop is woken to make by its own wake-up descriptor, rounds that cost no sleep, and
// how many threads of that name there are.

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <sys/types.h>
#include <unistd.h>

namespace brisel::test {

// Calls `visit` with the /proc folder of each thread of that name in the process.
inline void forEachThreadNamed(const std::string& threadName, pid_t pid,
                               const std::function<void(const std::filesystem::path&)>& visit) {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == threadName)
            visit(task.path());
    }
}

// The sum of one "key: number" line of a /proc task file over the threads of that name.
inline long threadCounter(const std::string& threadName, pid_t pid, const char* file, const std::string& key) {
    long total = 0;
    forEachThreadNamed(threadName, pid, [&](const std::filesystem::path& task) {
        std::ifstream counters(task / file);
        for (std::string line; std::getline(counters, line);)
            if (line.rfind(key + ":", 0) == 0)
                total += std::stol(line.substr(key.size() + 1));
    });
    return total;
}

inline int threadsNamed(const std::string& threadName, pid_t pid = getpid()) {
    int found = 0;
    forEachThreadNamed(threadName, pid, [&](const std::filesystem::path&) { ++found; });
    return found;
}

inline long threadSleeps(const std::string& threadName, pid_t pid = getpid()) {
    return threadCounter(threadName, pid, "status", "voluntary_ctxt_switches");
}

inline long threadWriteCalls(const std::string& threadName, pid_t pid = getpid()) {
    return threadCounter(threadName, pid, "io", "syscw");
}

} // namespace brisel::test
