#include "BeaconSocket.h"

#include "StreamWire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace brisel {

namespace {

[[noreturn]] void throwSystemError(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

bool fromLoopback(const sockaddr_in& source) {
    return source.sin_family == AF_INET && (ntohl(source.sin_addr.s_addr) >> 24) == 127;
}

} // namespace

BeaconSocket::BeaconSocket(std::uint16_t port, int receiveTimeoutMs) : buffer(maxDatagramBytes) {
    descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        throwSystemError("opening the beacon socket");
    try {
        // Both, as the DISH sockets that may share the port set them.
        const int on = 1;
        if (::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
            || ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
            throwSystemError("sharing the beacon port");
        timeval timeout {};
        timeout.tv_sec = receiveTimeoutMs / 1000;
        timeout.tv_usec = (receiveTimeoutMs % 1000) * 1000;
        if (::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
            throwSystemError("setting the beacon socket's time-out");

        // Multicast arrives only at a socket bound to any address.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throwSystemError("binding the beacon port " + std::to_string(port));

        ip_mreq membership {};
        ::inet_pton(AF_INET, stream::beaconGroupAddress, &membership.imr_multiaddr);
        membership.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
        if (::setsockopt(descriptor, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0)
            throwSystemError("joining the beacon group on loopback");
    } catch (...) {
        ::close(descriptor);
        throw;
    }
}

BeaconSocket::~BeaconSocket() {
    ::close(descriptor);
}

std::optional<std::span<const std::uint8_t>> BeaconSocket::receive() {
    sockaddr_in source {};
    socklen_t sourceLength = sizeof source;
    // With MSG_TRUNC the size is the datagram's own, also when it did not fit.
    const ssize_t size = ::recvfrom(descriptor, buffer.data(), buffer.size(), MSG_TRUNC,
                                    reinterpret_cast<sockaddr*>(&source), &sourceLength);
    if (size < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return std::nullopt;
        throwSystemError("receiving a beacon");
    }
    if (static_cast<std::size_t>(size) > buffer.size() || sourceLength < sizeof source || !fromLoopback(source))
        return std::nullopt;

    // Framed as ZeroMQ's RADIO socket sends it: the group's length in one byte, the group, the body.
    const std::size_t groupBytes = std::strlen(stream::beaconGroup);
    if (static_cast<std::size_t>(size) < 1 + groupBytes || buffer[0] != groupBytes
        || std::memcmp(buffer.data() + 1, stream::beaconGroup, groupBytes) != 0)
        return std::nullopt;
    return std::span<const std::uint8_t>(buffer.data() + 1 + groupBytes, static_cast<std::size_t>(size) - 1 - groupBytes);
}

} // namespace brisel
