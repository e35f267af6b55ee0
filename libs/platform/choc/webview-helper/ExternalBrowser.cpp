#include "ExternalBrowser.h"
#include "HelperEnvironment.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include <spawn.h>

namespace choc::ui::helper {

namespace {

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size()
           && std::equal(prefix.begin(), prefix.end(), text.begin(),
                         [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}

void launcherEnded(GPid pid, gint, gpointer) {
    g_spawn_close_pid(pid);
}

} // namespace

bool isWebAddress(std::string_view uri) {
    return startsWithIgnoringCase(uri, "http://") || startsWithIgnoringCase(uri, "https://");
}

bool openInDefaultBrowser(std::string_view uri) {
    if (!isWebAddress(uri))
        return false;
    std::string address(uri);
    char* argv[] = { const_cast<char*>("xdg-open"), address.data(), nullptr };
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, userEnvironment());
    if (spawned != 0) {
        std::fprintf(stderr, "brisel-webview-helper: cannot start xdg-open: %s\n", std::strerror(spawned));
        return false;
    }
    g_child_watch_add(pid, &launcherEnded, nullptr);
    return true;
}

} // namespace choc::ui::helper
