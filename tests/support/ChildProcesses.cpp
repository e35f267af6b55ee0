#include "ChildProcesses.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace brisel::test {

std::vector<pid_t> childProcesses(pid_t parent, const std::string& name) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, shownName, state;
        pid_t parentPid = 0;
        if (stat >> pid >> shownName >> state >> parentPid && shownName == "(" + name + ")" && state != "Z" && parentPid == parent)
            found.push_back(static_cast<pid_t>(std::stoi(pid)));
    }
    return found;
}

bool processExists(pid_t pid) {
    return std::filesystem::exists("/proc/" + std::to_string(pid));
}

pid_t spawnWithEnvironment(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                           posix_spawn_file_actions_t* actions) {
    std::vector<std::string> merged(environment);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto name = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const auto& own : environment)
            replaced = replaced || own.rfind(name, 0) == 0;
        if (!replaced)
            merged.push_back(text);
    }
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : merged) envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (const int failed = posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), envp.data()); failed != 0)
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(failed));
    return pid;
}

} // namespace brisel::test
