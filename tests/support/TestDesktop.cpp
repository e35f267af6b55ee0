#include "TestDesktop.h"

#include "DesktopUser.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace brisel::test {

TestDesktop::TestDesktop(std::string screen) : display(std::move(screen)) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> environment { "DISPLAY=" + display.name() };
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "DISPLAY=", 8) != 0)
            environment.emplace_back(*entry);
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = { const_cast<char*>("openbox"), nullptr };
    const int failed = posix_spawnp(&windowManager, "openbox", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        throw std::runtime_error(std::string("cannot start openbox: ") + std::strerror(failed));
    try {
        waitForWindowManager();
    } catch (...) {
        kill(windowManager, SIGTERM);
        while (waitpid(windowManager, nullptr, 0) < 0 && errno == EINTR) {}
        throw;
    }
}

TestDesktop::~TestDesktop() {
    kill(windowManager, SIGTERM);
    while (waitpid(windowManager, nullptr, 0) < 0 && errno == EINTR) {}
}

void TestDesktop::waitForWindowManager() const {
    DesktopUser user(display.name());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!user.windowManagerRuns()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("openbox did not start on " + display.name());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace brisel::test
