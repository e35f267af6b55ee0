#pragma once
// The helper's end of its socket to the plug-in, driven by the GLib main loop: frames go out in order
// without ever blocking the loop, frames that arrive are handed on one by one, and `closed` runs once
// when the plug-in's end is gone (or broke the protocol), which is when the helper ends. Descriptors
// arrive with the frames whose kind carries one.

#include <choc/ui/HelperProtocol.h>

#include <glib.h>

#include <functional>
#include <vector>

namespace choc::ui::helper {

class PluginLink {
public:
    PluginLink(int socket, std::function<void(Frame&&)> frameArrived, std::function<void()> closed);
    ~PluginLink();
    PluginLink(const PluginLink&) = delete;
    PluginLink& operator=(const PluginLink&) = delete;

    bool send(Frame&& frame);   // false once closed, or when the frame would pass the queue's limit

private:
    void watchReadable();
    static gboolean onReadable(gint fd, GIOCondition condition, gpointer self);
    static gboolean onWritable(gint fd, GIOCondition condition, gpointer self);
    bool writeQueued();   // false when the socket failed
    void close();

    int socket;
    std::function<void(Frame&&)> frameArrived;
    std::function<void()> closed;
    FrameReader reader;
    OutgoingQueue outbox;
    std::size_t writeOffset = 0;
    std::size_t queued = 0;
    guint readWatch = 0;
    guint writeWatch = 0;
    bool open = true;
    bool reading = false;         // handing frames on, which a nested main loop must not interrupt
    bool resumeReading = false;   // a nested loop found more to read and stopped the watch meanwhile
};

} // namespace choc::ui::helper
