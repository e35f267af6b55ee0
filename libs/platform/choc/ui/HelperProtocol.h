#pragma once
// The frames that the plug-in and its web view helper process exchange over their private socket: a kind,
// a small JSON header and a binary body. Both ends refuse a frame above maxFrameBytes, so a confused peer
// can never make the other allocate without bound.

#include "Descriptor.h"
#include "../value/Value.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace choc::ui::helper {

enum class FrameKind : std::uint8_t {
    // plug-in to helper
    init = 1,            // header: the view's settings (keys below); creates the view, answered by windowReady.
                         // With spare set the view opens a blank page at once, which starts WebKit's web
                         // process, and waits for its own page to come in a load
    addUserScript,       // body: a script for every later page load of the private origin
    load,                // header: uri
    evaluate,            // body: a script for the current page, dropped unless it is of the private origin
    reload,
    resourceResponse,    // header: id, status, mime; body: the resource
    clearWebsiteData,
    pageSocket,          // descriptor: the page's end of a script socket of its own, for the helper to hand to the
                         // page that said it was ready; the plug-in writes the page's scripts to the other end
    showView,            // header: shown, whether the user can see the view; a hidden one sleeps and its page's
                         // document is "hidden" (a view starts shown)
    ping,                // answered by pong at once: a helper that does not answer is stopped or hung
    // plug-in to helper: desktop work that needs the view's GTK, each answered by desktopDone
    startDrag = 32,      // header: id, and text (a text drag) or path (a file drag, absolute); body: the drag image's file bytes
    copyToClipboard,     // header: id, path (a file, absolute)
    // helper to plug-in
    windowReady = 64,    // header: xid, the GtkPlug's X window
    scriptMessage,       // body: the text a page of the private origin posted to "external"
    resourceRequest,     // header: id, uri, origin (the request's "Origin" header, empty without one)
    navigationState,     // header: canGoBack, canGoForward
    pageReady,           // the shown page's extension listens for a script socket (answered by pageSocket)
    pong,                // the answer to ping
    desktopDone = 96,    // header: id, ok (the drag started, the clipboard holds the file)
};

// Header keys, shared by both ends.
namespace key {
inline constexpr const char* scheme = "scheme";
inline constexpr const char* host = "host";
inline constexpr const char* userAgent = "userAgent";
inline constexpr const char* debug = "debug";
inline constexpr const char* transparent = "transparent";
inline constexpr const char* background = "background";
inline constexpr const char* dataFolder = "dataFolder";
inline constexpr const char* uri = "uri";
inline constexpr const char* id = "id";
inline constexpr const char* status = "status";
inline constexpr const char* mime = "mime";
inline constexpr const char* origin = "origin";
inline constexpr const char* xid = "xid";
inline constexpr const char* canGoBack = "canGoBack";
inline constexpr const char* canGoForward = "canGoForward";
inline constexpr const char* text = "text";
inline constexpr const char* path = "path";
inline constexpr const char* ok = "ok";
inline constexpr const char* shown = "shown";
inline constexpr const char* spare = "spare";
} // namespace key

// The helper's exit status when one of WebKit's processes died and took the view with it.
inline constexpr int pageProcessEndedStatus = 3;
inline constexpr int networkProcessEndedStatus = 4;

inline constexpr std::size_t maxFrameBytes = 256u * 1024 * 1024;
// What one end keeps queued for the other before it refuses more.
inline constexpr std::size_t maxQueuedBytes = 2 * maxFrameBytes;

// Kinds whose frame carries one descriptor, passed beside its bytes.
bool carriesDescriptor(FrameKind kind);

struct Frame {
    FrameKind kind {};
    value::Value header;                 // an object, or void when the kind has none
    std::vector<std::uint8_t> body;
    Descriptor descriptor;               // of a kind that carries one; empty when none arrived with it

    static Frame withText(FrameKind kind, std::string_view text);
    std::string bodyText() const;
};

class FrameError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Everything of an encoded frame but its body, which follows it on the wire unchanged (so a large
// resource is never copied into a second buffer). Throws FrameError when the frame is too large.
std::vector<std::uint8_t> encodeFrameHead(const Frame& frame);

// What waits to be sent: bytes, and a descriptor that goes with their first byte.
struct OutgoingBuffer {
    std::vector<std::uint8_t> bytes;
    Descriptor descriptor;
};
using OutgoingQueue = std::deque<OutgoingBuffer>;

// The frame's buffers, in order: its head (with its descriptor), then its body when it has one. Throws
// FrameError when the frame is too large.
OutgoingQueue frameBuffers(Frame&& frame);
std::size_t queuedBytes(const OutgoingQueue& queue);

// Sends as much of the queued buffers as the socket takes without waiting, dropping what has gone (a
// descriptor is closed here once it has gone with its bytes). Returns the bytes sent, or nullopt when
// the socket has failed (the other end is gone).
std::optional<std::size_t> sendQueued(int socket, OutgoingQueue& queue, std::size_t& sentOfFront);

// For a socket that a writer thread serves too: with nothing queued for the writer, the buffers go out
// at once from the calling thread, which spares the writer a wake-up for each of many small frames; what
// the socket does not take goes behind `outbox` (counted in `queuedOut`) for the writer, and later
// buffers queue behind it. Call with the lock over `outbox` and `queuedOut` held.
struct Handover {
    bool failed = false;   // the socket has failed: nothing was queued
    bool queued = false;   // something waits for the writer, which must be woken
};
Handover sendOrQueue(int socket, OutgoingQueue&& buffers, OutgoingQueue& outbox, std::size_t& queuedOut);

// Reads what the socket has without waiting into the reader, descriptors included: the bytes read, 0 when
// the other end has closed, or -1 with errno set.
class FrameReader;
long receiveInto(int socket, FrameReader& reader);

// Collects the bytes (and descriptors) read from the socket and cuts them into frames. Descriptors go, in
// the order they arrived, to the frames whose kind carries one; the kernel hands a descriptor over with
// the first byte of the send it came with, so it is never later than its own frame.
class FrameReader {
public:
    void append(const std::uint8_t* data, std::size_t size);
    void appendDescriptor(Descriptor descriptor);   // beyond a few unclaimed ones, closed at once
    std::optional<Frame> next();   // throws FrameError on bytes that break the format
    std::size_t bufferedBytes() const { return buffer.size() - consumed; }

    static constexpr std::size_t maxUnclaimedDescriptors = 4;

private:
    std::vector<std::uint8_t> buffer;
    std::size_t consumed = 0;
    std::deque<Descriptor> descriptors;
};

} // namespace choc::ui::helper
