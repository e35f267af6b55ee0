#include "BeaconListener.h"

#include "StreamThreadError.h"
#include "StreamWire.h"

#include <system_error>

namespace brisel {

BeaconListener::BeaconListener(const StreamSettings& settings, int receiveTimeoutMs,
                               const SourceConnections& sourceConnections)
    : socket(settings.beaconPort, receiveTimeoutMs), maxSources(settings.maxBeaconSources), connections(sourceConnections) {
    thread = std::thread([this] { beaconListenerLoop(); });
}

BeaconListener::~BeaconListener() {
    running = false;
    if (thread.joinable())
        thread.join();
}

void BeaconListener::beaconListenerLoop() {
    try {
        while (running.load(std::memory_order_acquire)) {
            const auto datagram = socket.receive();   // empty on the time-out
            const auto now = Clock::now();
            if (datagram)
                if (const auto beacon = stream::readBeacon(datagram->data(), datagram->size()))
                    handleBeacon(beacon->instanceId, beacon->port, now);
            prune(now);
        }
    } catch (const std::system_error& error) {
        reportStreamThreadExit(threadExitMessage, error.what());
    }
}

void BeaconListener::handleBeacon(std::uint32_t instanceId, std::uint16_t port, Clock::time_point now) {
    const std::string endpoint = stream::subscriberEndpoint(port);
    if (const auto found = sources.find(instanceId); found != sources.end()) {
        auto& source = found->second;
        if (source.port != port) {
            if (connections.delivering(instanceId, now, sourceTimeout) || stillConnecting(instanceId, source, now))
                return;   // the stream that plays, or is about to, stays where it is
            if (!command(EndpointCommand::disconnect, instanceId, source.endpoint))
                return;   // the next beacon tries again
            if (!command(EndpointCommand::connect, instanceId, endpoint)) {
                sources.erase(found);   // disconnected: the next beacon makes it a new source
                return;
            }
            source.endpoint = endpoint;
            source.port = port;
            source.connectAsked = now;
        }
        source.lastSeen = now;
        return;
    }
    if (sources.size() >= maxSources && !evictUnintroduced())
        return;   // a full table of transmitters that said who they are keeps them
    // Only a source whose connect command went out is in the table: the next beacon tries again.
    if (command(EndpointCommand::connect, instanceId, endpoint))
        sources.emplace(instanceId, BeaconSource { endpoint, port, now, now, now });
}

bool BeaconListener::stillConnecting(std::uint32_t instanceId, const BeaconSource& source, Clock::time_point now) const {
    return now - source.connectAsked <= sourceTimeout && !connections.made(instanceId, source.endpoint);
}

bool BeaconListener::evictUnintroduced() {
    auto oldest = sources.end();
    for (auto it = sources.begin(); it != sources.end(); ++it)
        if (!connections.introduced(it->first) && (oldest == sources.end() || it->second.added < oldest->second.added))
            oldest = it;
    if (oldest == sources.end() || !command(EndpointCommand::disconnect, oldest->first, oldest->second.endpoint))
        return false;
    sources.erase(oldest);
    return true;
}

void BeaconListener::prune(Clock::time_point now) {
    const auto cutoff = now - sourceTimeout;
    for (auto it = sources.begin(); it != sources.end();) {
        // Each source has its own connection, so forgetting it never touches another source's, even one
        // on the same port. A disconnect that finds the queue full is tried again at the next prune.
        if (it->second.lastSeen < cutoff && command(EndpointCommand::disconnect, it->first, it->second.endpoint)) {
            it = sources.erase(it);
        } else {
            ++it;
        }
    }
}

bool BeaconListener::command(std::uint8_t op, std::uint32_t instanceId, const std::string& endpoint) {
    return commandQueue.push(EndpointCommand { op, instanceId, endpoint });   // full: false
}

} // namespace brisel
