#pragma once
// How a host program started as a child process ended: its exit status and the report it printed last.

#include <nlohmann/json.hpp>

#include <cerrno>
#include <string>

#include <sys/types.h>
#include <sys/wait.h>

namespace brisel::test {

// Waits for a child to end; answers its exit code, or 128 + the signal that ended it.
inline int waitForExitStatus(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The report the host prints as its last line (the plug-in's console log shares its output); an empty
// object when that line is none.
inline nlohmann::json lastLineReport(const std::string& output) {
    const auto lastLine = output.find_last_of('\n', output.size() >= 2 ? output.size() - 2 : 0);
    auto report = nlohmann::json::parse(output.substr(lastLine == std::string::npos ? 0 : lastLine + 1), nullptr, false);
    return report.is_object() ? report : nlohmann::json::object();
}

} // namespace brisel::test
