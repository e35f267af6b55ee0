#pragma once
// The processes a test has started, as /proc shows them: for checking that helper processes end and are
// reaped by the code that started them.

#include <string>
#include <vector>

#include <spawn.h>
#include <sys/types.h>

namespace brisel::test {

// The running children of `parent` whose name is `name` (as /proc shows it: cut to 15 characters). A
// child that has ended and waits to be reaped (a zombie) is not running.
std::vector<pid_t> childProcesses(pid_t parent, const std::string& name);

// False only once the process has been reaped: a zombie still exists.
bool processExists(pid_t pid);

// Starts args[0] (looked up on PATH) with this process's environment, in which each "NAME=value" of
// `environment` replaces or adds its variable. Throws std::runtime_error when it cannot start.
pid_t spawnWithEnvironment(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                           posix_spawn_file_actions_t* actions);

} // namespace brisel::test
