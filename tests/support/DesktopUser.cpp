#include "DesktopUser.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace brisel::test {

DesktopUser::DesktopUser(const std::string& displayName) : connection(XOpenDisplay(displayName.c_str()), XCloseDisplay) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    int event, error, major, minor;
    if (!connection || !XTestQueryExtension(connection.get(), &event, &error, &major, &minor))
        throw std::runtime_error("no X display with XTest at " + displayName);
}

bool DesktopUser::windowManagerRuns() {
    const Atom check = XInternAtom(display(), "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const bool running = XGetWindowProperty(display(), DefaultRootWindow(display()), check, 0, 1, False, AnyPropertyType, &type,
                                            &format, &items, &after, &data) == Success && items > 0;
    if (data != nullptr)
        XFree(data);
    return running;
}

Window DesktopUser::managedWindow(const std::function<bool(Window)>& wanted) {
    const Atom managed = XInternAtom(display(), "WM_STATE", True);
    return managed == None ? None : findManaged(DefaultRootWindow(display()), managed, wanted);
}

Window DesktopUser::findManaged(Window window, Atom managed, const std::function<bool(Window)>& wanted) {
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display(), window, &root, &parent, &children, &count))
        return None;
    Window found = None;
    for (unsigned int i = 0; i < count && found == None; ++i) {
        XWindowAttributes attributes {};
        if (!hasProperty(children[i], managed))
            found = findManaged(children[i], managed, wanted);
        else if (wanted(children[i]) && XGetWindowAttributes(display(), children[i], &attributes) && attributes.map_state == IsViewable)
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

bool DesktopUser::hasProperty(Window window, Atom property) {
    int count = 0;
    Atom* properties = XListProperties(display(), window, &count);
    const bool has = properties && std::find(properties, properties + count, property) != properties + count;
    if (properties)
        XFree(properties);
    return has;
}

std::string DesktopUser::title(Window window) {
    char* name = nullptr;
    std::string text;
    if (XFetchName(display(), window, &name) && name)
        text = name;
    if (name)
        XFree(name);
    return text;
}

unsigned long DesktopUser::middleColour(Window window) {
    const auto [x, y] = middle(window);
    XImage* image = XGetImage(display(), DefaultRootWindow(display()), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr)
        return 0;
    const auto pixel = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return pixel;
}

void DesktopUser::click(Window window) {
    const auto [x, y] = middle(window);
    XTestFakeMotionEvent(display(), -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display(), 1, True, CurrentTime);
    XTestFakeButtonEvent(display(), 1, False, CurrentTime);
    XSync(display(), False);
}

void DesktopUser::type(const std::vector<KeySym>& keys) {
    for (const auto key : keys) {
        const auto code = XKeysymToKeycode(display(), key);
        XTestFakeKeyEvent(display(), code, True, CurrentTime);
        XTestFakeKeyEvent(display(), code, False, CurrentTime);
        XSync(display(), False);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::pair<int, int> DesktopUser::middle(Window window) {
    XWindowAttributes attributes {};
    Window child;
    int x = 0, y = 0;
    XGetWindowAttributes(display(), window, &attributes);
    XTranslateCoordinates(display(), window, DefaultRootWindow(display()), attributes.width / 2, attributes.height / 2, &x, &y, &child);
    return { x, y };
}

} // namespace brisel::test
