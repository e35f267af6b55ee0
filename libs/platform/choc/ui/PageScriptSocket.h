#pragma once
// The plug-in's end of a socket straight to the page's web process. Once the page's extension holds the
// other end, the page's scripts go there as evaluate frames: neither the helper nor WebKit's message
// queues wake for each of the plug-in's many small calls. A script goes out at once from the calling
// thread; what the socket does not take waits for a thread of this socket's own, and later scripts queue
// behind it. Once the page's end has gone, `isOpen` answers false and the caller sends through the
// helper again. Used from one thread at a time.

#include "Descriptor.h"

#include <memory>
#include <string_view>

namespace choc::ui::helper {

class PageScriptSocket {
public:
    // Makes the pair and puts the page's end into `pageEnd`; nullptr when it cannot be made.
    static std::unique_ptr<PageScriptSocket> open(Descriptor& pageEnd);

    ~PageScriptSocket();   // what is still queued is dropped
    PageScriptSocket(const PageScriptSocket&) = delete;
    PageScriptSocket& operator=(const PageScriptSocket&) = delete;

    bool isOpen() const;
    // Queued in order; false when the page's end has gone, or when the script is too large or would pass
    // the queue's limit (the page has stopped reading).
    bool send(std::string_view script);

    struct Shared;
    explicit PageScriptSocket(std::unique_ptr<Shared> shared);

private:
    std::unique_ptr<Shared> shared;
};

} // namespace choc::ui::helper
