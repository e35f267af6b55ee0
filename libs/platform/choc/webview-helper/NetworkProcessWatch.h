#pragma once
// Tells once when WebKit's network process, a child of this process, has ended. WebKitGTK 4.1 has no
// signal for it, and WebKit's own recovery is not sound: it starts a new one when next needed, but what
// the page stores meanwhile is dropped without an error and some of its scripts never finish. The
// process is found by its name among this process's children and watched through a pidfd, which tells
// of its end whoever reaps it.

#include <glib.h>

#include <functional>

namespace choc::ui::helper {

class NetworkProcessWatch {
public:
    explicit NetworkProcessWatch(std::function<void()> ended);
    ~NetworkProcessWatch();
    NetworkProcessWatch(const NetworkProcessWatch&) = delete;
    NetworkProcessWatch& operator=(const NetworkProcessWatch&) = delete;

    // Starts watching once the network process runs; call it whenever it may have started. Nothing
    // once watching.
    void look();

private:
    static gboolean onEnded(gint fd, GIOCondition, gpointer self);

    std::function<void()> ended;
    int process = -1;   // pidfd
    guint watch = 0;
    bool unsupported = false;
};

} // namespace choc::ui::helper
