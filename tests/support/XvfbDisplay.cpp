#include "XvfbDisplay.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace brisel::test {

namespace {

constexpr int reportDescriptor = 3;
constexpr auto startLimit = std::chrono::seconds(15);

void endAndReap(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

} // namespace

XvfbDisplay::XvfbDisplay(std::string screen) : screen(std::move(screen)) {
    const int first = 100 + static_cast<int>(getpid() % 800);
    for (int number = first; number < first + 20; ++number)
        if (tryDisplay(number))
            return;
    throw std::runtime_error("Xvfb could not start on any of the displays :" + std::to_string(first) + " to :" + std::to_string(first + 19));
}

// Xvfb names the display through the pipe once it accepts connections, and ends at once when the
// number is taken.
bool XvfbDisplay::tryDisplay(int number) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    const int writeEnd = fcntl(pipeEnds[1], F_DUPFD_CLOEXEC, 10);   // so dup2 to 3 clears close-on-exec
    close(pipeEnds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd, reportDescriptor);
    const std::string descriptor = std::to_string(reportDescriptor);
    const std::string name = ":" + std::to_string(number);
    // -noreset: by default the server resets when its last client leaves and refuses whoever connects
    // meanwhile, which is a view's helper starting right after the previous one ended.
    const char* argv[] = { "Xvfb", name.c_str(), "-displayfd", descriptor.c_str(), "-nolisten", "tcp", "-noreset",
                           "-screen", "0", screen.c_str(), nullptr };
    const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(writeEnd);
    if (spawned != 0) {
        close(pipeEnds[0]);
        throw std::runtime_error(std::string("cannot start Xvfb: ") + std::strerror(spawned));
    }

    const auto deadline = std::chrono::steady_clock::now() + startLimit;
    std::string reported;
    while (reported.empty() || reported.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable { pipeEnds[0], POLLIN, 0 };
        char c = 0;
        if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0 || read(pipeEnds[0], &c, 1) != 1) {
            close(pipeEnds[0]);
            endAndReap(pid);
            return false;
        }
        reported += c;
    }
    close(pipeEnds[0]);
    reported.pop_back();
    display = ":" + reported;
    return true;
}

XvfbDisplay::~XvfbDisplay() {
    endAndReap(pid);
}

} // namespace brisel::test
