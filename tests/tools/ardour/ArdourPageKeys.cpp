// Plays the user at Ardour's plug-in windows on the test's X server (XTest): clicks into the instrument's
// page where it edits no text and presses space, which must start Ardour's transport and, pressed again,
// stop it; then clicks into the analyzer's text field and types a space, "a", a space, a backspace and "b" (the calling
// script then checks that the page kept them and the transport did not move). Ardour's transport is read
// from the file that a Lua hook inside Ardour rewrites every tenth of a second ("rolling" or "stopped",
// the number of changes it saw, the number of saves it made).
// Usage, with DISPLAY set: ardour-page-keys desktop (waits until the window manager runs), or
// ardour-page-keys play TRANSPORT-FILE. Prints one line a step.

#include "DesktopUser.h"

#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The page's colours (tests/web/test-page): the key surface is yellow until it has the keyboard, then
// green; the text field magenta, then cyan.
constexpr unsigned long surfaceWaiting = 0xffff00, surfaceFocused = 0x00ff00;
constexpr unsigned long fieldWaiting = 0xff00ff, fieldFocused = 0x00ffff;
// Long enough for Ardour and two pages to come up on a machine that builds beside the test.
constexpr auto windowLimit = 180s;
constexpr auto stepLimit = 30s;

struct Transport {
    bool rolling = false;
    int changes = 0;
    int saves = 0;
};

std::optional<Transport> readTransport(const std::string& path) {
    std::ifstream in(path);
    std::string state;
    Transport t;
    if (!(in >> state >> t.changes >> t.saves) || (state != "rolling" && state != "stopped"))
        return std::nullopt;
    t.rolling = state == "rolling";
    return t;
}

// Polls `done` every 50 ms until it answers true or the limit passes.
bool waitFor(const std::function<bool()>& done, Clock::duration limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

int fail(const std::string& text) {
    std::cout << "failed: " << text << std::endl;
    return 1;
}

using Desktop = brisel::test::DesktopUser;

// The viewable plug-in window whose title begins with `prefix` ("<track>: <plug-in> (by <maker>)"); None
// while there is none.
Window windowTitled(Desktop& desktop, const std::string& prefix) {
    return desktop.managedWindow([&](Window window) { return desktop.title(window).rfind(prefix, 0) == 0; });
}

// Clicks into the middle of the window, again each second while it still shows `waiting`, until it
// shows `focused`: the page is up and has the keyboard.
bool clickUntil(Desktop& desktop, Window window, unsigned long waiting, unsigned long focused) {
    auto lastClick = Clock::time_point {};
    return waitFor([&] {
        const auto colour = desktop.middleColour(window);
        if (colour == waiting && Clock::now() - lastClick > 1s) {
            desktop.click(window);
            lastClick = Clock::now();
        }
        return colour == focused;
    }, windowLimit);
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (!((command == "desktop" && argc == 2) || (command == "play" && argc == 3))) {
        std::cerr << "usage: ardour-page-keys desktop | play TRANSPORT-FILE\n";
        return 2;
    }
    const char* displayName = std::getenv("DISPLAY");
    Desktop desktop(displayName ? displayName : "");
    if (command == "desktop")
        return waitFor([&] { return desktop.windowManagerRuns(); }, 10s) ? 0 : fail("no window manager runs");
    const std::string transportFile = argv[2];
    const auto transport = [&] { return readTransport(transportFile).value_or(Transport {}); };

    Window keys = None, field = None;
    if (!waitFor([&] { return (keys = windowTitled(desktop, "Brisel Pellix: ")) != None; }, windowLimit))
        return fail("no window of the instrument's editor");
    if (!waitFor([&] { return (field = windowTitled(desktop, "Brisel Pellix Listener: ")) != None; }, windowLimit))
        return fail("no window of the analyzer's editor");
    if (!waitFor([&] { return readTransport(transportFile).has_value(); }, windowLimit))
        return fail("the transport hook writes nothing");
    std::cout << "windows shown" << std::endl;

    if (!clickUntil(desktop, keys, surfaceWaiting, surfaceFocused))
        return fail("the instrument's page never took the keyboard");
    if (transport().rolling)
        return fail("the transport rolls before space was pressed");
    desktop.type({ XK_space });
    if (!waitFor([&] { return transport().rolling; }, stepLimit))
        return fail("space in the page does not start the transport");
    std::cout << "space started the transport" << std::endl;
    desktop.type({ XK_space });
    if (!waitFor([&] { return !transport().rolling; }, stepLimit))
        return fail("space in the page again does not stop the transport");
    std::cout << "space stopped the transport" << std::endl;

    if (!clickUntil(desktop, field, fieldWaiting, fieldFocused))
        return fail("the analyzer's text field never took the keyboard");
    desktop.type({ XK_space, XK_a, XK_space, XK_BackSpace, XK_b });
    std::cout << "typed into the text field after " << transport().changes << " transport changes" << std::endl;
    return 0;
}
