#include "BeaconListener.h"

#include "StreamThreadError.h"
#include "StreamWire.h"

#include <system_error>

namespace brisel {

BeaconListener::BeaconListener(const StreamSettings& settings, int receiveTimeoutMs)
    : socket(settings.beaconPort, receiveTimeoutMs), maxSources(settings.maxBeaconSources) {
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
            command(EndpointCommand::disconnect, instanceId, source.endpoint);
            command(EndpointCommand::connect, instanceId, endpoint);
            source.endpoint = endpoint;
            source.port = port;
        }
        source.lastSeen = now;
        return;
    }
    if (sources.size() >= maxSources)
        return;   // a full table follows the transmitters it has
    sources.emplace(instanceId, BeaconSource { endpoint, port, now });
    command(EndpointCommand::connect, instanceId, endpoint);
}

void BeaconListener::prune(Clock::time_point now) {
    const auto cutoff = now - sourceTimeout;
    for (auto it = sources.begin(); it != sources.end();) {
        if (it->second.lastSeen < cutoff) {
            // Each source has its own connection, so forgetting it never touches another source's,
            // even one on the same port.
            command(EndpointCommand::disconnect, it->first, it->second.endpoint);
            it = sources.erase(it);
        } else {
            ++it;
        }
    }
}

void BeaconListener::command(std::uint8_t op, std::uint32_t instanceId, const std::string& endpoint) {
    (void) commandQueue.push(EndpointCommand { op, instanceId, endpoint });   // full: dropped
}

} // namespace brisel
