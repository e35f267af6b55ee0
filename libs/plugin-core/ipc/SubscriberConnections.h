#pragma once
// Counts a transmitter's subscribers by connection, from its socket monitor's events: a connection
// counts from its completed handshake until it ends. One that ends before or without a handshake (a
// port scan's connect and close, a peer that speaks something else) never counted, so its end costs
// nothing. Both events name the connection by its descriptor, which libzmq reuses only after the
// connection's end was reported. The monitor thread reports the events; any thread reads the count.

#include <atomic>
#include <unordered_set>

namespace brisel {

class SubscriberConnections {
public:
    // A connection completed its handshake; answers whether it is a new subscriber.
    bool handshakeSucceeded(int descriptor);
    // A connection ended; answers whether it was a subscriber (then the count went down).
    bool disconnected(int descriptor);

    int count() const { return subscribers.load(std::memory_order_acquire); }

private:
    std::unordered_set<int> descriptors;   // the monitor thread's
    std::atomic<int> subscribers { 0 };
};

} // namespace brisel
