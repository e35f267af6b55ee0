#pragma once
// How often the threads of a given name in a process have gone to sleep so far (their voluntary context
// switches, as /proc shows them): each sleep is one wake-up later, so tests can count the wake-ups that
// some work costs without looking at a clock.

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/types.h>
#include <unistd.h>

namespace brisel::test {

inline long threadSleeps(const std::string& threadName, pid_t pid = getpid()) {
    long total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != threadName)
            continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

} // namespace brisel::test
