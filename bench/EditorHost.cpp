#include "EditorHost.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace brisel::bench {

pid_t startEditorHost(const std::string& display, const std::string& dataHome, const std::string& bundle, double seconds,
                      const std::vector<std::string>& options, const std::string& reportFile) {
    std::vector<std::string> environment { "DISPLAY=" + display, "XDG_DATA_HOME=" + dataHome };
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "DISPLAY=", 8) != 0 && std::strncmp(*entry, "XDG_DATA_HOME=", 14) != 0)
            environment.emplace_back(*entry);
    std::vector<std::string> arguments { BRISEL_HOST_PROGRAM, "editor", bundle, "--seconds", std::to_string(seconds) };
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::vector<char*> argv, envp;
    for (auto& a : arguments) argv.push_back(a.data());
    for (auto& e : environment) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, reportFile.empty() ? "/dev/null" : reportFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        throw std::runtime_error(std::string("cannot start the host: ") + std::strerror(failed));
    return pid;
}

void waitForEditorHost(pid_t host) {
    int status = 0;
    while (waitpid(host, &status, 0) < 0 && errno == EINTR) {}
}

} // namespace brisel::bench
