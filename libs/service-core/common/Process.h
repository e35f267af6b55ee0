#pragma once
// Child processes of the library: started by name through the search path with each argument passed on
// its own (never through a shell), and always reaped, so no zombie is left in the host.

#include "BlockingPool.h"
#include "Error.h"

#include <sys/types.h>

#include <stop_token>
#include <string>
#include <vector>

namespace service_core {

struct ProcessOutput {
    int exit_code = 0;             // -1 when the child was ended by a signal
    std::string standard_output;
    std::string standard_error;
};

// Blocking: runs the program with standard input on the null device and captures both outputs in full,
// reading them while it waits, so a large output cannot stall the child. A stop request kills and reaps
// the child and fails with "operation cancelled". Failing to start gives the operating system's error.
Expected<ProcessOutput> run_captured(const std::string& program, const std::vector<std::string>& arguments,
                                     std::stop_token stop = {});

// The same, awaited without blocking a worker of the caller's runtime; cancelling it kills the child.
asio::awaitable<Expected<ProcessOutput>> run_captured(BlockingPool& pool, std::string program,
                                                      std::vector<std::string> arguments);

// Starts the program with this process's standard streams and returns at once. The caller owns the
// child and must reap it with wait_for_exit.
Expected<pid_t> start_inheriting(const std::string& program, const std::vector<std::string>& arguments);

// Blocking: waits for the child to end and gives its exit code (-1 when ended by a signal).
Expected<int> wait_for_exit(pid_t pid);

} // namespace service_core
