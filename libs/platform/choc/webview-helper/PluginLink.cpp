#include "PluginLink.h"

#include <glib-unix.h>

#include <cerrno>
#include <cstdio>

#include <sys/socket.h>

namespace choc::ui::helper {

PluginLink::PluginLink(int socket, std::function<void(Frame&&)> frameArrived, std::function<void()> closed)
    : socket(socket), frameArrived(std::move(frameArrived)), closed(std::move(closed)) {
    watchReadable();
}

// GLib takes a source's descriptor out of the loop's poll set while it dispatches a source that may not
// recurse, and puts it back afterwards: each change wakes the loop, so every frame cost the page's main
// loop a second, empty round. This source may recurse instead; a nested loop that reaches it while it
// reads (a script that runs one) stops it until the outer read is done, so frames never run nested.
void PluginLink::watchReadable() {
    GSource* source = g_unix_fd_source_new(socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_callback(source, G_SOURCE_FUNC(&PluginLink::onReadable), this, nullptr);
    g_source_set_can_recurse(source, TRUE);
    readWatch = g_source_attach(source, nullptr);
    g_source_unref(source);
}

PluginLink::~PluginLink() {
    if (readWatch)
        g_source_remove(readWatch);
    if (writeWatch)
        g_source_remove(writeWatch);
}

bool PluginLink::send(Frame&& frame) {
    if (!open)
        return false;
    OutgoingQueue buffers;
    try {
        buffers = frameBuffers(std::move(frame));
    } catch (const FrameError& e) {
        std::fprintf(stderr, "brisel-webview-helper: %s\n", e.what());
        return false;
    }
    const std::size_t size = queuedBytes(buffers);
    if (queued + size > maxQueuedBytes)
        return false;   // the plug-in is not reading: drop rather than grow without bound
    for (auto& buffer : buffers)
        outbox.push_back(std::move(buffer));
    queued += size;
    if (!writeQueued()) {
        close();
        return false;
    }
    if (!outbox.empty() && writeWatch == 0)
        writeWatch = g_unix_fd_add(socket, G_IO_OUT, &PluginLink::onWritable, this);
    return true;
}

bool PluginLink::writeQueued() {
    const auto sent = sendQueued(socket, outbox, writeOffset);
    if (sent)
        queued -= *sent;
    return sent.has_value();
}

gboolean PluginLink::onWritable(gint, GIOCondition, gpointer self) {
    auto& link = *static_cast<PluginLink*>(self);
    if (!link.writeQueued()) {
        link.writeWatch = 0;
        link.close();
        return G_SOURCE_REMOVE;
    }
    if (link.outbox.empty()) {
        link.writeWatch = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

gboolean PluginLink::onReadable(gint, GIOCondition, gpointer self) {
    auto& link = *static_cast<PluginLink*>(self);
    if (link.reading) {
        link.readWatch = 0;
        link.resumeReading = true;
        return G_SOURCE_REMOVE;
    }
    const long got = receiveInto(link.socket, link.reader);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return G_SOURCE_CONTINUE;
    if (got <= 0) {
        link.readWatch = 0;
        link.close();
        return G_SOURCE_REMOVE;
    }
    link.reading = true;
    try {
        while (auto frame = link.reader.next())
            link.frameArrived(std::move(*frame));
    } catch (const FrameError& e) {
        std::fprintf(stderr, "brisel-webview-helper: the plug-in broke the protocol: %s\n", e.what());
        link.reading = false;
        link.resumeReading = false;
        link.readWatch = 0;
        link.close();
        return G_SOURCE_REMOVE;
    }
    link.reading = false;
    if (link.resumeReading) {
        link.resumeReading = false;
        link.watchReadable();
    }
    return G_SOURCE_CONTINUE;
}

void PluginLink::close() {
    if (!open)
        return;
    open = false;
    if (closed)
        closed();
}

} // namespace choc::ui::helper
