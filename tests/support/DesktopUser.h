#pragma once
// A test's own connection to an X display, acting as the user in front of it: it finds the windows that
// the window manager manages, reads the colour a window shows, and clicks and types through XTest.
// Windows come and go while it walks the tree (web views', the window manager's frames): a request on one
// that has just gone is no error, such a window is simply not the one looked for.

#include <X11/Xlib.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace brisel::test {

class DesktopUser {
public:
    explicit DesktopUser(const std::string& displayName);   // throws std::runtime_error without XTest there

    Display* display() const { return connection.get(); }
    bool windowManagerRuns();   // one announces itself on the root window

    // The first viewable managed window that `wanted` accepts; None while there is none.
    Window managedWindow(const std::function<bool(Window)>& wanted);
    bool hasProperty(Window window, Atom property);
    std::string title(Window window);

    unsigned long middleColour(Window window);   // the colour on the screen at its middle, as 0xRRGGBB
    void click(Window window);                   // into its middle
    void type(const std::vector<KeySym>& keys);  // each pressed and let go in turn

private:
    std::pair<int, int> middle(Window window);
    Window findManaged(Window window, Atom managed, const std::function<bool(Window)>& wanted);

    std::unique_ptr<Display, int (*)(Display*)> connection;
};

} // namespace brisel::test
