#pragma once
// Runs one web view helper process and carries frames to and from it on a thread of its own, so that the
// message thread never waits for the helper. Arriving frames, and the helper's end, are delivered on the
// message thread through JUCE's message queue, in order, and never after the connection is destroyed.
// Destroying the connection closes the socket, which ends the helper, and reaps the process (killing it
// when it lingers). A connection started held keeps what arrives until it is given its callbacks.

#include "HelperProtocol.h"

#include <functional>
#include <memory>
#include <string>

namespace choc::ui::helper {

class HelperConnection {
public:
    struct Callbacks {
        std::function<void(Frame&&)> frameArrived;
        std::function<void(const std::string& reason)> ended;   // once, when the helper has gone by itself
    };

    // Starts the helper with its end of the socket as descriptor 3 and /dev/null as its input; nullptr when
    // it cannot be started.
    static std::shared_ptr<HelperConnection> start(const std::string& executable, Callbacks callbacks);
    // The same with nothing delivered yet: arriving frames, and the helper's end, wait for deliverTo().
    static std::shared_ptr<HelperConnection> startHeld(const std::string& executable);
    // Message thread only. What waited is delivered from the message queue's next turn, in order.
    void deliverTo(Callbacks callbacks);
    // False once the helper is gone (or its socket failed); for a held connection, whose end is not told.
    bool isOpen() const;
    // Kills the helper, for one that no longer answers: a stopped or hung helper would not end when its
    // socket closes, and the connection's destruction would wait for it.
    void endNow();

    ~HelperConnection();
    HelperConnection(const HelperConnection&) = delete;
    HelperConnection& operator=(const HelperConnection&) = delete;

    // Queued in order; false once the helper is gone, or when the frame would pass the queue's limit.
    bool send(Frame&& frame);

    struct Shared;
    explicit HelperConnection(std::shared_ptr<Shared> shared);

private:
    std::shared_ptr<Shared> shared;
};

} // namespace choc::ui::helper
