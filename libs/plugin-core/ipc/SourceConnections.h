#pragma once
// What the receive thread knows of each beacon source's connection, for the beacon listener's rules: a
// beacon alone never moves a connection that still delivers, and a full source table makes room only
// by forgetting a source whose transmitter never said who it is. The receive thread writes, the
// listener thread reads; neither is the audio thread, so a mutex guards the table.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace brisel {

class SourceConnections {
public:
    using Clock = std::chrono::steady_clock;

    // Receive thread: the source's connection to the endpoint was made, or dropped.
    void connected(std::uint32_t instanceId, const std::string& endpoint);
    void disconnected(std::uint32_t instanceId, const std::string& endpoint);
    // Receive thread: a valid message of the source arrived on its connection, which delivers again even
    // if it had closed (a transmitter that started again on its port speaks on the same connection); an
    // alive message is the transmitter saying who it is, a closing message (after heard) ends what the
    // connection delivers.
    void heard(std::uint32_t instanceId, Clock::time_point now);
    void saidWhoItIs(std::uint32_t instanceId);
    void closed(std::uint32_t instanceId);

    // Listener thread: whether the source's connection was made or delivered within the time-out and has
    // not closed: a new connection has the time-out to deliver before a beacon may move it.
    bool delivering(std::uint32_t instanceId, Clock::time_point now, Clock::duration timeout) const;
    // Listener thread: whether the receive thread made the source's connection to this endpoint (it may
    // have closed or fallen quiet since).
    bool made(std::uint32_t instanceId, const std::string& endpoint) const;
    // Listener thread: whether the transmitter on the source's connection ever said who it is.
    bool introduced(std::uint32_t instanceId) const;

private:
    struct Connection {
        std::string endpoint;
        Clock::time_point lastHeard {};   // or made
        bool introduced = false;
        bool closed = false;
    };

    mutable std::mutex mutex;
    std::unordered_map<std::uint32_t, Connection> connections;
};

} // namespace brisel
