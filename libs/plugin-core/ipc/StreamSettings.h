#pragma once
// What every stream node of a processor shares: where beacons go and how many transmitters a receiver
// follows. Beacons stay on this machine: both ends name the loopback interface, so instance names never
// reach the network and discovery works without a multicast route.
//
// Settings from the environment (a value that is not a whole number in range keeps the default):
// BRISEL_IPC_BEACON_PORT (1..65535, default 9988): instances find each other only on the same port.
// BRISEL_IPC_MAX_BEACON_SOURCES (1..1000, default 64): transmitters a receiver follows at once.

#include <cstddef>
#include <cstdint>
#include <string>

namespace brisel {

struct StreamSettings {
    static constexpr std::uint16_t defaultBeaconPort = 9988;
    static constexpr std::size_t defaultMaxBeaconSources = 64;

    std::uint16_t beaconPort = defaultBeaconPort;
    std::size_t maxBeaconSources = defaultMaxBeaconSources;

    // "udp://127.0.0.1;239.255.77.88:" followed by the port: where RADIO sends the beacons.
    std::string beaconEndpoint() const;

    static StreamSettings fromEnvironment();
};

} // namespace brisel
