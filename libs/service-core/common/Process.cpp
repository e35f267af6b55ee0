#include "Process.h"

#include "UniqueFd.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

extern char** environ;

namespace service_core {
namespace {

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Expected<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return os_error(errno);
    return Pipe { UniqueFd(fds[0]), UniqueFd(fds[1]) };
}

// File actions and attributes freed with the spawn call; the child gets default signal handling and an
// empty signal mask whatever the host thread had set.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

Expected<pid_t> spawn(const std::string& program, const std::vector<std::string>& arguments, SpawnSetup& setup) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int result = ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (result != 0)
        return os_error(result);
    return pid;
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

} // namespace

Expected<int> wait_for_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return os_error(errno);
    }
    return exit_code_of(status);
}

Expected<pid_t> start_inheriting(const std::string& program, const std::vector<std::string>& arguments) {
    SpawnSetup setup;
    return spawn(program, arguments, setup);
}

Expected<ProcessOutput> run_captured(const std::string& program, const std::vector<std::string>& arguments,
                                     std::stop_token stop) {
    auto out = make_pipe();
    if (!out)
        return out.error();
    auto err = make_pipe();
    if (!err)
        return err.error();
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.get() < 0)
        return os_error(errno);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, out->write.get(), 1);
    posix_spawn_file_actions_adddup2(&setup.actions, err->write.get(), 2);
    const auto pid = spawn(program, arguments, setup);
    if (!pid)
        return pid.error();
    out->write.reset();
    err->write.reset();

    std::stop_callback on_stop(stop, [fd = wake.get()] {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
    });

    ProcessOutput output;
    std::array<pollfd, 3> watched { pollfd { out->read.get(), POLLIN, 0 }, pollfd { err->read.get(), POLLIN, 0 },
                                    pollfd { wake.get(), POLLIN, 0 } };
    std::string* sinks[2] = { &output.standard_output, &output.standard_error };
    int open_streams = 2;
    bool cancelled = false;
    char buffer[65536];
    while (open_streams > 0 && !cancelled) {
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            const Error failure = os_error(errno);
            ::kill(*pid, SIGKILL);
            (void)wait_for_exit(*pid);
            return failure;
        }
        if (watched[2].revents != 0) {
            cancelled = true;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (watched[i].fd < 0 || watched[i].revents == 0)
                continue;
            const ssize_t count = ::read(watched[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                watched[i].fd = -1;   // poll ignores negative descriptors
                --open_streams;
            }
        }
    }
    if (cancelled)
        ::kill(*pid, SIGKILL);
    const auto exit_code = wait_for_exit(*pid);
    if (cancelled)
        return Error(operation_cancelled);
    if (!exit_code)
        return exit_code.error();
    output.exit_code = *exit_code;
    return output;
}

asio::awaitable<Expected<ProcessOutput>> run_captured(BlockingPool& pool, std::string program,
                                                      std::vector<std::string> arguments) {
    auto job = [program = std::move(program), arguments = std::move(arguments)](std::stop_token stop) {
        return run_captured(program, arguments, stop);
    };
    co_return co_await run_blocking(pool, std::move(job));
}

} // namespace service_core
