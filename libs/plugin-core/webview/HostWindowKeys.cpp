#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "HostWindowKeys.h"

#include "IgnoredX11Errors.h"

#include <X11/Xatom.h>

namespace brisel {

namespace {

// Xlib's KeyPress and KeyRelease event types: JUCE's headers take away the macro that names the first.
constexpr int keyPressEvent = 2;
constexpr int keyReleaseEvent = 3;
// A chain of transient windows longer than this is taken to loop.
constexpr int maxTransientChain = 8;

bool hasProperty(::Display* display, ::Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    auto* x11 = juce::X11Symbols::getInstance();
    const bool read = x11->xGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &type, &format, &items,
                                              &remaining, &data) == Success;
    if (data != nullptr)
        x11->xFree(data);
    return read && type != None;
}

// The window named by the WM_TRANSIENT_FOR property of `window`; None without one.
::Window transientFor(::Display* display, ::Window window) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    auto* x11 = juce::X11Symbols::getInstance();
    ::Window owner = None;
    if (x11->xGetWindowProperty(display, window, XA_WM_TRANSIENT_FOR, 0, 1, False, XA_WINDOW, &type, &format, &items,
                                &remaining, &data) == Success
        && type == XA_WINDOW && format == 32 && items == 1 && data != nullptr)
        owner = static_cast<::Window>(*reinterpret_cast<unsigned long*>(data));   // format 32 comes as longs
    if (data != nullptr)
        x11->xFree(data);
    return owner;
}

// The toplevel that holds `window`; None when a window on the way has gone.
::Window hostToplevel(::Display* display, ::Window window) {
    auto* x11 = juce::X11Symbols::getInstance();
    const Atom managed = x11->xInternAtom(display, "WM_STATE", True);   // None while no manager ever ran
    for (::Window current = window;;) {
        if (managed != None && hasProperty(display, current, managed))
            return current;
        ::Window root = None, parent = None;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (x11->xQueryTree(display, current, &root, &parent, &children, &count) == 0)
            return None;
        if (children != nullptr)
            x11->xFree(children);
        if (parent == root || parent == None)
            return current;
        current = parent;
    }
}

// The window that `toplevel` is transient for, followed to the end of the chain: a host's plug-in window
// is transient for the host's main window, which reads the host's shortcuts. `toplevel` itself when it is
// transient for nothing (or for the root, as a whole group's dialogs are).
::Window hostMainWindow(::Display* display, ::Window toplevel) {
    auto* x11 = juce::X11Symbols::getInstance();
    const auto root = x11->xDefaultRootWindow(display);
    ::Window current = toplevel;
    for (int step = 0; step < maxTransientChain; ++step) {
        const auto owner = transientFor(display, current);
        if (owner == None || owner == root || owner == toplevel)
            break;
        current = owner;
    }
    return current;
}

} // namespace

bool sendKeyToHostWindow(const juce::Component& component, std::uint32_t keysym) {
    auto* peer = component.getPeer();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (peer == nullptr || display == nullptr)
        return false;
    auto* x11 = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const IgnoredX11Errors ignored;
    const auto keycode = x11->xKeysymToKeycode(display, static_cast<KeySym>(keysym));
    const auto toplevel = hostToplevel(display, static_cast<::Window>(reinterpret_cast<std::uintptr_t>(peer->getNativeHandle())));
    if (keycode == 0 || toplevel == None)
        return false;
    const auto target = hostMainWindow(display, toplevel);

    bool sent = true;
    for (const auto [type, mask] : { std::pair { keyPressEvent, KeyPressMask }, std::pair { keyReleaseEvent, KeyReleaseMask } }) {
        XEvent event {};
        event.xkey.type = type;
        event.xkey.display = display;
        event.xkey.window = target;
        event.xkey.root = x11->xDefaultRootWindow(display);
        event.xkey.subwindow = None;
        event.xkey.time = CurrentTime;
        event.xkey.state = 0;
        event.xkey.keycode = keycode;
        event.xkey.same_screen = True;
        sent = x11->xSendEvent(display, target, False, mask, &event) != 0 && sent;
    }
    return sent;
}

} // namespace brisel
