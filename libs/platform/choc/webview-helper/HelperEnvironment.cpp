#include "HelperEnvironment.h"

#include <glib.h>

#include <X11/Xlib.h>

#include <fstream>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace choc::ui::helper {

namespace {

std::vector<std::string> savedText;
std::vector<char*> saved;

void saveEnvironment() {
    for (char** entry = environ; *entry != nullptr; ++entry)
        savedText.emplace_back(*entry);
    for (auto& text : savedText)
        saved.push_back(text.data());
    saved.push_back(nullptr);
}

std::string machineId() {
    for (const char* file : { "/var/lib/dbus/machine-id", "/etc/machine-id" }) {
        std::ifstream in(file);
        std::string id;
        if (std::getline(in, id) && !id.empty())
            return id;
    }
    return {};
}

// A bus that D-Bus's X11 autolaunch started for this user and machine announces itself as the owner of a
// selection on the display.
bool busAnnouncedOnDisplay() {
    const passwd* user = getpwuid(getuid());
    const auto id = machineId();
    if (user == nullptr || id.empty())
        return false;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    const std::string name = std::string("_DBUS_SESSION_BUS_SELECTION_") + user->pw_name + "_" + id;
    const Atom selection = XInternAtom(display, name.c_str(), True);
    const bool owned = selection != None && XGetSelectionOwner(display, selection) != None;
    XCloseDisplay(display);
    return owned;
}

bool sessionBusExists() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0')
        return true;
    if (const char* runtime = g_getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
        struct stat socket {};
        if (stat((std::string(runtime) + "/bus").c_str(), &socket) == 0 && S_ISSOCK(socket.st_mode))
            return true;
    }
    return busAnnouncedOnDisplay();
}

} // namespace

void prepareEnvironment() {
    saveEnvironment();

    // JavaScriptCore marks in parallel with a helper thread per core, and its timers collect the page's
    // small garbage about once a second even while the page is still: each collection then woke every
    // helper thread many times over. One marker is plenty for the page.
    g_setenv("JSC_numberOfGCMarkers", "1", FALSE);
    // WebKit's monitor of the whole system's memory reads it once a second on a thread of this process,
    // shown or hidden: about a quarter of a percent of a core for each editor, a hidden one's largest cost.
    // The page is small, and its web process still keeps to WebKit's own memory limit for it.
    g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);

    // Without a session bus, GTK's accessibility bridge, GTK itself and WebKit each ask D-Bus to autolaunch
    // one on the way to the view, a program started and waited for each time (and a bus daemon left behind
    // where dbus-launch is installed). No assistive technology listens where no bus exists, so none of them
    // tries; a user who has a bus keeps them all.
    if (!sessionBusExists()) {
        g_setenv("NO_AT_BRIDGE", "1", FALSE);
        g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);   // an address every D-Bus library refuses at once
    }
}

char** userEnvironment() {
    return saved.empty() ? environ : saved.data();
}

} // namespace choc::ui::helper
