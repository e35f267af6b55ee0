// A JUCE process that was given no DISPLAY opens no display. JUCE took the server at :0 then, which on a
// shared machine is whoever's started first: a headless render ended with Xlib's fatal error when that
// server went away, and a test's editor was ended by X errors against windows of someone else's server.
// The plug-in is loaded through the headless host inside a network namespace of the test's own, where
// the test alone answers at :0 (the abstract sockets that X clients try first belong to the namespace).

#include "ChildProcesses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int setUpFailed = 200;
constexpr int renderFailed = 201;

// Listens where X clients look for display :0 first.
int listenAtDisplayZero() {
    const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string name = std::string(1, '\0') + "/tmp/.X11-unix/X0";
    std::memcpy(address.sun_path, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    if (server < 0 || bind(server, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(server, 16) != 0)
        return -1;
    return server;
}

// In the forked child: how often a render without DISPLAY knocked at :0 (each knock is answered by
// closing, which fails that open).
int knocksAtDisplayZeroDuringARender() {
    if (unshare(CLONE_NEWNET) != 0)
        return setUpFailed;
    const int server = listenAtDisplayZero();
    char folder[] = "/tmp/display-test-XXXXXX";
    if (server < 0 || mkdtemp(folder) == nullptr)
        return setUpFailed;
    unsetenv("DISPLAY");
    setenv("XDG_DATA_HOME", folder, 1);
    pid_t host = -1;
    try {
        const auto bundle = std::filesystem::canonical(BRISEL_INSTRUMENT_BUNDLE).string();
        host = brisel::test::spawnWithEnvironment({ BRISEL_HOST_PROGRAM, "render", bundle, "--out",
                                                    std::string(folder) + "/out.wav", "--seconds", "0.2" },
                                                  {}, nullptr);
    } catch (const std::exception&) {
        return setUpFailed;
    }
    int knocks = 0;
    const auto answer = [&] {
        for (int client; (client = accept4(server, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++knocks)
            close(client);
    };
    int status = 0;
    while (waitpid(host, &status, WNOHANG) == 0) {
        pollfd ready { server, POLLIN, 0 };
        if (poll(&ready, 1, 50) > 0)
            answer();
    }
    answer();
    std::filesystem::remove_all(folder);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return renderFailed;
    return std::min(knocks, 100);
}

TEST(Display, APluginLoadedWithoutDisplayOpensNoDisplayEvenWhereOneAnswersAtZero) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(knocksAtDisplayZeroDuringARender());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), setUpFailed) << "no network namespace or socket of its own";
    ASSERT_NE(WEXITSTATUS(status), renderFailed);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "times the host knocked at :0";
}

} // namespace
