#pragma once
// A private X server for tests that show a real view. Xvfb chooses a free display itself and names it
// through a pipe, so test runs side by side never collide, and no display of the machine is needed.

#include <string>

#include <sys/types.h>

namespace brisel::test {

class XvfbDisplay {
public:
    XvfbDisplay();    // throws std::runtime_error when Xvfb cannot start
    ~XvfbDisplay();   // ends and reaps the server
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    const std::string& name() const { return display; }   // ":N"

private:
    pid_t pid = -1;
    std::string display;
};

} // namespace brisel::test
