#pragma once
// The receiving end of the beacons: a plain UDP socket on the beacon port that joins the beacon group
// on the loopback interface, as ZeroMQ's DISH socket does (bound to any address, the port shared), so
// it hears the multicast beacons of every version. Beacons are trusted only from this machine: a
// datagram whose source address lies outside 127.0.0.0/8 is dropped, so is one of another group and
// one that the buffer had to cut.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brisel {

class BeaconSocket {
public:
    // The most bytes of one datagram: what ZeroMQ's RADIO socket sends at most.
    static constexpr std::size_t maxDatagramBytes = 8192;

    // Binds the port and joins the group; throws std::system_error.
    BeaconSocket(std::uint16_t port, int receiveTimeoutMs);
    ~BeaconSocket();

    BeaconSocket(const BeaconSocket&) = delete;
    BeaconSocket& operator=(const BeaconSocket&) = delete;

    // Waits at most the receive time-out for one datagram and answers its body, behind the group, when
    // it came from loopback in the beacon group; nothing after the time-out or a dropped datagram. The
    // body stays valid until the next call. Throws std::system_error when receiving fails.
    std::optional<std::span<const std::uint8_t>> receive();

private:
    int descriptor = -1;
    std::vector<std::uint8_t> buffer;
};

} // namespace brisel
