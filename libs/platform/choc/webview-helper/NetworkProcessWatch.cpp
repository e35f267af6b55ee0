#include "NetworkProcessWatch.h"

#include <glib-unix.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <sys/syscall.h>
#include <unistd.h>

namespace choc::ui::helper {

namespace {

// "WebKitNetworkProcess" as the kernel keeps it, cut to 15 characters.
constexpr const char* networkProcessName = "WebKitNetworkPr";

std::string processName(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// A child is listed under the thread that started it.
std::optional<pid_t> runningNetworkProcess() {
    std::error_code error;
    for (const auto& thread : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream in(thread.path() / "children");
        pid_t child = 0;
        while (in >> child)
            if (processName(child) == networkProcessName)
                return child;
    }
    return std::nullopt;
}

} // namespace

NetworkProcessWatch::NetworkProcessWatch(std::function<void()> ended) : ended(std::move(ended)) {}

NetworkProcessWatch::~NetworkProcessWatch() {
    if (watch)
        g_source_remove(watch);
    if (process >= 0)
        close(process);
}

void NetworkProcessWatch::look() {
    if (process >= 0 || unsupported)
        return;
    const auto pid = runningNetworkProcess();
    if (!pid)
        return;
    // Through syscall(): Debian 12's <sys/pidfd.h> declares pidfd_open without C linkage.
    process = static_cast<int>(syscall(SYS_pidfd_open, *pid, 0));
    if (process < 0) {
        if (errno != ESRCH) {   // a kernel without pidfds (before 5.3): the view goes on unwatched
            unsupported = true;
            std::fprintf(stderr, "brisel-webview-helper: cannot watch WebKit's network process: %s\n", std::strerror(errno));
        }
        return;
    }
    // The pid may have been reaped and reused just before: the name, read again now, tells.
    if (processName(*pid) != networkProcessName) {
        close(process);
        process = -1;
        return;
    }
    watch = g_unix_fd_add(process, G_IO_IN, &NetworkProcessWatch::onEnded, this);
}

gboolean NetworkProcessWatch::onEnded(gint, GIOCondition, gpointer self) {
    auto& watcher = *static_cast<NetworkProcessWatch*>(self);
    watcher.watch = 0;
    if (auto callback = watcher.ended)
        callback();
    return G_SOURCE_REMOVE;
}

} // namespace choc::ui::helper
