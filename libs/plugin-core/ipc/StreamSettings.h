#pragma once
// What every stream node of a processor shares: where beacons go, how many transmitters a receiver
// follows and how much audio it holds back against a late stream thread. Beacons stay on this machine: both ends name the loopback interface, so instance names never
// reach the network and discovery works without a multicast route.
//
// Settings from the environment (a value that is not a whole number in range keeps the default):
// BRISEL_IPC_BEACON_PORT (1..65535, default 9988): instances find each other only on the same port.
// BRISEL_IPC_MAX_BEACON_SOURCES (1..1000, default 64): transmitters a receiver follows at once.
// BRISEL_IPC_TARGET_FILL_MS (0..1000, default 10): a receiver starts to play a transmitter once it holds
// the larger of this many milliseconds and the transmitter's largest frame plus one of its own blocks.

#include <cstddef>
#include <cstdint>
#include <string>

namespace brisel {

struct StreamSettings {
    static constexpr std::uint16_t defaultBeaconPort = 9988;
    static constexpr std::size_t defaultMaxBeaconSources = 64;
    static constexpr std::size_t defaultTargetFillMs = 10;

    std::uint16_t beaconPort = defaultBeaconPort;
    std::size_t maxBeaconSources = defaultMaxBeaconSources;
    std::size_t targetFillMs = defaultTargetFillMs;

    // "udp://127.0.0.1;239.255.77.88:" followed by the port: where RADIO sends the beacons.
    std::string beaconEndpoint() const;

    // The frames a receiver of this block size at this rate holds before it plays a transmitter whose
    // frames are at most largestFrame long: a frame arrives whole, so it must not run dry before the next.
    std::size_t targetFillFrames(double sampleRate, std::size_t blockSize, std::size_t largestFrame) const;

    static StreamSettings fromEnvironment();
};

} // namespace brisel
