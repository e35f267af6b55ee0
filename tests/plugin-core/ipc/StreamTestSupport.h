#pragma once
// What the stream tests share: a beacon port of the test run's own (so that runs at the same time never
// hear each other), status events collected from a broadcaster, waiting with a bound, and a driver
// that plays nodes block by block at about the pace of real audio.

#include <plugin-core/ipc/IPCStatusBroadcaster.h>
#include <plugin-core/ipc/StreamSettings.h>
#include <plugin-core/ipc/StreamWire.h>

#include <elem/GraphNode.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace brisel::test {

// A UDP port the system just gave out on loopback: no other run on this machine holds it.
inline std::uint16_t freeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free UDP port on loopback");
    ::close(fd);
    return ntohs(address.sin_port);
}

inline StreamSettings privateStreamSettings() {
    StreamSettings settings;
    settings.beaconPort = freeUdpPort();
    return settings;
}

// Sends raw bytes to a UDP port, on loopback unless another address is given; a multicast group is sent
// to on the loopback interface, as transmitters send their beacons.
inline void sendDatagram(std::uint16_t port, const std::vector<std::uint8_t>& bytes, const char* to = "127.0.0.1") {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, to, &address.sin_addr);
    address.sin_port = htons(port);
    if (IN_MULTICAST(ntohl(address.sin_addr.s_addr))) {
        in_addr loopback { htonl(INADDR_LOOPBACK) };
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
    }
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(fd);
}

// A beacon as ZeroMQ's RADIO socket sends it: the group "brisel" first, then the beacon's bytes.
inline std::vector<std::uint8_t> beaconDatagram(std::uint32_t id, std::uint16_t port, const std::string& name = "fake") {
    std::vector<std::uint8_t> datagram { 6, 'b', 'r', 'i', 's', 'e', 'l' };
    const auto beacon = stream::makeBeacon(id, port, name);
    datagram.insert(datagram.end(), beacon.begin(), beacon.end());
    return datagram;
}

// Polls the condition until it holds or the time is up; answers whether it held.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// Every status event popped so far, in order.
struct StatusLog {
    IPCStatusBroadcaster broadcaster;
    std::vector<StatusEvent> events;

    void drain() {
        StatusEvent event;
        while (broadcaster.pop(event))
            events.push_back(std::move(event));
    }

    // The newest event of the type, drained first; undefined when there is none.
    elem::js::Value latest(const std::string& type) {
        drain();
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->type == type)
                return it->event;
        return {};
    }
};

// Planar buffers for one node's block.
struct Block {
    Block(std::size_t channels, std::size_t frames) : data(channels, std::vector<float>(frames)) {
        for (auto& channel : data)
            pointers.push_back(channel.data());
    }
    elem::BlockContext<float> asOutput(std::size_t frames, const Block* input = nullptr) {
        elem::BlockContext<float> context;
        if (input != nullptr) {
            inputPointers.assign(input->pointers.begin(), input->pointers.end());
            context.inputData = inputPointers.data();
            context.numInputChannels = inputPointers.size();
        }
        context.outputData = pointers.data();
        context.numOutputChannels = pointers.size();
        context.numSamples = frames;
        return context;
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
    std::vector<const float*> inputPointers;
};

} // namespace brisel::test
