#include "ChildProcesses.h"

#include <filesystem>
#include <fstream>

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

} // namespace brisel::test
