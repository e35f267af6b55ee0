#pragma once
// Hears the beacons of transmit nodes on its own thread and tells the receive thread which transmitters
// to connect to and which to forget, through a queue of commands. A beacon is only a claim: only those
// sent from this machine are heard, the endpoint is always loopback with the beacon's port, and a source
// is forgotten 3 s after its last beacon. A beacon that names a known source with another port moves its
// connection only once the old one has closed or delivered nothing for the time-out, so a beacon alone
// never takes over a stream; a connection the listener asked for has the time-out from that moment,
// also while the receive thread has not made it yet. The table of sources is capped: when it is full, a new source takes the place
// of the oldest one whose transmitter never said who it is, and none that did gives its place up. Created
// and destroyed on the receive thread; destruction joins the listener within one receive wait.

#include "BeaconSocket.h"
#include "HandOverQueue.h"
#include "SourceConnections.h"
#include "StreamSettings.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <unordered_map>

namespace brisel {

struct EndpointCommand {
    static constexpr std::uint8_t connect = 0;
    static constexpr std::uint8_t disconnect = 1;

    std::uint8_t op = connect;
    std::uint32_t instanceId = 0;
    std::string endpoint;
};

class BeaconListener {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr const char* threadExitMessage = "IPC beacon listener error, thread will exit: ";
    static constexpr auto sourceTimeout = std::chrono::seconds(3);

    // Binds the beacon socket, joins the beacon group and starts listening; throws std::system_error. The
    // connections are the receive thread's, and outlive the listener.
    BeaconListener(const StreamSettings& settings, int receiveTimeoutMs, const SourceConnections& connections);
    ~BeaconListener();

    BeaconListener(const BeaconListener&) = delete;
    BeaconListener& operator=(const BeaconListener&) = delete;

    // Receive thread: the next command, in the order the listener gave them.
    bool popCommand(EndpointCommand& command) { return commandQueue.pop(command); }

private:
    struct BeaconSource {
        std::string endpoint;
        std::uint16_t port = 0;
        Clock::time_point lastSeen;
        Clock::time_point added;
        Clock::time_point connectAsked;   // when the connect command for this endpoint went out
    };

    void beaconListenerLoop();
    void handleBeacon(std::uint32_t instanceId, std::uint16_t port, Clock::time_point now);
    void prune(Clock::time_point now);
    // Whether the source's connection still has its time-out to deliver: asked for within it, and
    // neither made nor given up since.
    bool stillConnecting(std::uint32_t instanceId, const BeaconSource& source, Clock::time_point now) const;
    // Forgets the oldest source whose transmitter never said who it is; false when there is none.
    bool evictUnintroduced();
    // False when the queue is full and the command was not given.
    bool command(std::uint8_t op, std::uint32_t instanceId, const std::string& endpoint);

    std::atomic<bool> running { true };
    BeaconSocket socket;
    HandOverQueue<EndpointCommand> commandQueue;
    const std::size_t maxSources;
    const SourceConnections& connections;
    std::unordered_map<std::uint32_t, BeaconSource> sources;   // the listener thread's
    std::thread thread;
};

} // namespace brisel
