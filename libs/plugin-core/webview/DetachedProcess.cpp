#include "DetachedProcess.h"

#include <cerrno>

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace brisel {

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
    std::thread([child, ended = std::move(ended)] {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
        if (ended)
            ended(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }).detach();
    return true;
}

} // namespace brisel
