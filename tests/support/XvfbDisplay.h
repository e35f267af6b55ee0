#pragma once
// A private X server for tests that show a real view, so no display of the machine is needed. It takes a
// free display number well above :0, which JUCE falls back to without DISPLAY: other tests running beside
// this one must not find it there.

#include <string>

#include <sys/types.h>

namespace brisel::test {

class XvfbDisplay {
public:
    // screen: Xvfb's "WIDTHxHEIGHTxDEPTH"; throws std::runtime_error when Xvfb cannot start.
    explicit XvfbDisplay(std::string screen = "1280x800x24");
    ~XvfbDisplay();   // ends and reaps the server
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    const std::string& name() const { return display; }   // ":N"

private:
    bool tryDisplay(int number);

    std::string screen;
    pid_t pid = -1;
    std::string display;
};

} // namespace brisel::test
