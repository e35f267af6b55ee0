#pragma once
// A plain X window that stands in for a host's window, on a connection of its own as another program's
// window would be: a toplevel holding an inner window, where the host embeds the editor. It records the
// keys that some client sends to the toplevel.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace brisel::test {

class HostWindow {
public:
    HostWindow() : display(XOpenDisplay(nullptr)) {
        if (display == nullptr)
            throw std::runtime_error("no X display");
        toplevel = XCreateSimpleWindow(display, DefaultRootWindow(display), 40, 40, 440, 740, 0, 0, 0);
        inner = XCreateSimpleWindow(display, toplevel, 10, 10, 420, 720, 0, 0, 0);
        XSelectInput(display, toplevel, KeyPressMask | KeyReleaseMask);
        XMapWindow(display, inner);
        XMapWindow(display, toplevel);
        XSync(display, False);
    }
    ~HostWindow() {
        XDestroyWindow(display, toplevel);
        XCloseDisplay(display);
    }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    void* handle() const { return reinterpret_cast<void*>(inner); }   // where the editor goes
    void setMapped(bool mapped) {
        if (mapped)
            XMapWindow(display, toplevel);
        else
            XUnmapWindow(display, toplevel);
        XSync(display, False);
    }

    // The keys sent to the toplevel since the last call, as "press space" or "release BackSpace", with
    // " +state" when a modifier state came with them.
    std::vector<std::string> sentKeys() {
        std::vector<std::string> keys;
        XSync(display, False);
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if ((event.type != KeyPress && event.type != KeyRelease) || !event.xkey.send_event || event.xkey.window != toplevel)
                continue;
            const auto keysym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(event.xkey.keycode), 0, 0);
            const char* name = XKeysymToString(keysym);
            keys.push_back(std::string(event.type == KeyPress ? "press " : "release ") + (name ? name : "?")
                           + (event.xkey.state ? " +" + std::to_string(event.xkey.state) : ""));
        }
        return keys;
    }

private:
    Display* display;
    Window toplevel = 0;
    Window inner = 0;
};

} // namespace brisel::test
