#pragma once
// The processes a test has started, as /proc shows them: for checking that helper processes end and are
// reaped by the code that started them.

#include <string>
#include <vector>

#include <sys/types.h>

namespace brisel::test {

// The running children of `parent` whose name is `name` (as /proc shows it: cut to 15 characters). A
// child that has ended and waits to be reaped (a zombie) is not running.
std::vector<pid_t> childProcesses(pid_t parent, const std::string& name);

// False only once the process has been reaped: a zombie still exists.
bool processExists(pid_t pid);

} // namespace brisel::test
