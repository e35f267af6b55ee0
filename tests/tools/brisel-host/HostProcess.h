#pragma once
// Runs a host program as a child process, as the tests that drive it from outside need: its output
// collected while it runs, a callback on every round of the wait, and a time limit.

#include "ChildProcesses.h"
#include "HostReport.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

namespace brisel::test {

struct HostProcessRun {
    int exitStatus = -1;
    std::string output;      // its standard output
    nlohmann::json report;   // the report of its last line
};

// Starts args[0] with stdin on /dev/null and `environment` added to this process's, and waits for it to
// end; onTick gets the child's pid and the output so far every 50 ms or so. Throws std::runtime_error
// when it cannot start, or when it has not ended within `limit` (it is killed and reaped first).
inline HostProcessRun runHostProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                                     std::chrono::seconds limit, const std::function<void(pid_t, const std::string&)>& onTick = {}) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    pid_t child = -1;
    try {
        child = spawnWithEnvironment(args, environment, &actions);
    } catch (...) {
        posix_spawn_file_actions_destroy(&actions);
        close(ends[0]);
        close(ends[1]);
        throw;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);

    HostProcessRun run;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pollfd readable { ends[0], POLLIN, 0 };
        if (poll(&readable, 1, 50) > 0) {
            char buffer[4096];
            const auto got = read(ends[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            run.output.append(buffer, static_cast<size_t>(got));
        }
        if (onTick)
            onTick(child, run.output);
        if (std::chrono::steady_clock::now() > deadline) {
            close(ends[0]);
            kill(child, SIGKILL);
            waitForExitStatus(child);
            throw std::runtime_error("the host did not finish in time");
        }
    }
    close(ends[0]);
    run.exitStatus = waitForExitStatus(child);
    run.report = lastLineReport(run.output);
    return run;
}

} // namespace brisel::test
