#pragma once
// A private X server with a window manager (openbox) on it, for tests and benchmarks that open real
// editor windows: JUCE's windows need a window manager, and a window mapped before the manager runs is
// placed again when it starts, so the desktop is ready only once the manager has announced itself.

#include "XvfbDisplay.h"

#include <string>

#include <sys/types.h>

namespace brisel::test {

class TestDesktop {
public:
    // Throws std::runtime_error when the server or the window manager does not start.
    explicit TestDesktop(std::string screen = "1600x1200x24");
    ~TestDesktop();   // ends and reaps the window manager, then the server
    TestDesktop(const TestDesktop&) = delete;
    TestDesktop& operator=(const TestDesktop&) = delete;

    const std::string& name() const { return display.name(); }   // ":N"

private:
    void waitForWindowManager() const;

    XvfbDisplay display;
    pid_t windowManager = -1;
};

} // namespace brisel::test
