// Anything on this machine may open a connection to a transmitter's port: a port scan, a program that
// speaks another protocol, a peer that breaks off its handshake or never reads. None of them may cost
// the real subscribers their audio, and the subscriber count that the page sees counts only peers that
// completed a handshake. The peers here are raw TCP sockets that the test drives byte by byte (ZMTP 3.0,
// the NULL mechanism), against a real transmit node played at about the pace of real audio.

#include "StreamTestSupport.h"

#include <plugin-core/ipc/IPCTransmitNode.h>
#include <plugin-core/ipc/StreamWire.h>

#include <gtest/gtest.h>
#include <zmq.hpp>

#include <poll.h>

#include <atomic>
#include <cstring>
#include <random>

namespace brisel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr int blockSize = 128;

// The ZMTP 3.0 greeting of a client with the NULL mechanism.
Bytes greeting() {
    Bytes bytes(64, 0);
    bytes[0] = 0xff;
    bytes[9] = 0x7f;
    bytes[10] = 3;
    std::memcpy(bytes.data() + 12, "NULL", 4);
    return bytes;
}

// A short frame: flags, one size byte, the body.
Bytes frame(std::uint8_t flags, const std::string& body) {
    Bytes bytes(2 + body.size());
    bytes[0] = flags;
    bytes[1] = static_cast<std::uint8_t>(body.size());
    std::memcpy(bytes.data() + 2, body.data(), body.size());
    return bytes;
}

constexpr std::uint8_t commandFlag = 0x04;
constexpr std::uint8_t longFlag = 0x02;

// The READY command that names the peer's socket type.
Bytes ready(const std::string& socketType) {
    std::string body = "\x05READY\x0bSocket-Type";
    body += std::string { '\0', '\0', '\0', static_cast<char>(socketType.size()) } + socketType;
    return frame(commandFlag, body);
}

// A command frame whose long size claims the given number of bytes; none of them follows.
Bytes claimedCommand(std::uint64_t size) {
    Bytes bytes { commandFlag | longFlag };
    for (int shift = 56; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(size >> shift));
    return bytes;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes halfGreeting() {
    auto bytes = greeting();
    bytes.resize(32);
    return bytes;
}

const Bytes subscription = frame(0, "\x01");   // to every message

Bytes randomBytes(std::size_t count) {
    std::mt19937 generator(static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    Bytes bytes(count);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

// A TCP connection to the transmitter's port on loopback, driven by hand.
class RawPeer {
public:
    explicit RawPeer(std::uint16_t port, int receiveBufferBytes = 0) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBufferBytes > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawPeer() { close(); }
    RawPeer(RawPeer&& other) noexcept : fd(std::exchange(other.fd, -1)), connected(other.connected) {}

    bool send(const Bytes& bytes) { return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()); }

    // A subscriber's handshake: its greeting and READY, then the transmitter's greeting and READY.
    // Anything sent before those arrived would break the handshake, as a command out of turn.
    bool handshakeAsSubscriber() {
        if (!send(greeting() + ready("SUB")))
            return false;
        Bytes received;
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            // The greeting's 64 bytes, then a short command frame: flags, size, body.
            if (received.size() >= 66 && received.size() >= 66 + std::size_t(received[65]))
                return received[64] == commandFlag && std::memcmp(received.data() + 67, "READY", 5) == 0;
            pollfd item { fd, POLLIN, 0 };
            if (::poll(&item, 1, 100) <= 0)
                continue;
            std::uint8_t buffer[256];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            received.insert(received.end(), buffer, buffer + n);
        }
        return false;
    }

    // Reads and drops what arrives until the transmitter ends the connection or the time is up.
    bool closedByTransmitter(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::uint8_t buffer[4096];
        while (std::chrono::steady_clock::now() < end) {
            pollfd item { fd, POLLIN, 0 };
            if (::poll(&item, 1, 100) <= 0)
                continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                return true;
        }
        return false;
    }

    void close() {
        if (fd >= 0)
            ::close(std::exchange(fd, -1));
    }

    int fd = -1;
    bool connected = false;
};

// A subscriber as a receive node makes one.
class Subscriber {
public:
    Subscriber(zmq::context_t& context, std::uint16_t port) : socket(context, zmq::socket_type::sub) {
        socket.set(zmq::sockopt::linger, 0);
        socket.set(zmq::sockopt::subscribe, "");
        socket.set(zmq::sockopt::rcvtimeo, 100);
        socket.connect("tcp://127.0.0.1:" + std::to_string(port));
    }

    // Drops what waits, then answers whether the given number of audio frames of the transmitter arrive,
    // each whole and as the ramp was played, within the bound.
    bool receivesAudio(std::uint32_t instanceId, int frames = 1, std::chrono::milliseconds limit = 10s) {
        zmq::message_t message;
        while (socket.recv(message, zmq::recv_flags::dontwait)) {}
        const auto end = std::chrono::steady_clock::now() + limit;
        while (frames > 0 && std::chrono::steady_clock::now() < end) {
            if (!socket.recv(message))
                continue;
            const auto audio = stream::readAudioFrame(static_cast<const std::uint8_t*>(message.data()), message.size());
            if (!audio || audio->instanceId != instanceId)
                continue;
            float first = 0, second = 0;
            std::memcpy(&first, audio->samples, 4);
            std::memcpy(&second, audio->samples + std::size_t(audio->frames) * 4, 4);
            if (audio->channels != 2 || audio->frames != blockSize || first == 0.0f || second != -2.0f * first)
                return false;
            --frames;
        }
        return frames == 0;
    }

    zmq::socket_t socket;
};

// A transmit node fed a ramp by an audio thread of its own.
class PlayingTransmitter {
public:
    PlayingTransmitter() : node(1, 48000, blockSize, &log.broadcaster, test::privateStreamSettings()) {
        node.setProperty("name", elem::js::Value("Target"));
        audio = std::thread([this] {
            test::Block input(2, blockSize), output(1, blockSize);
            std::uint64_t frame = 0;
            auto next = std::chrono::steady_clock::now();
            while (playing) {
                for (int i = 0; i < blockSize; ++i) {
                    input.data[0][i] = static_cast<float>((frame + i) % 997 + 1) / 1024.0f;
                    input.data[1][i] = -2.0f * input.data[0][i];
                }
                frame += blockSize;
                node.process(output.asOutput(blockSize, &input));
                next += std::chrono::microseconds(2666);
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~PlayingTransmitter() {
        playing = false;
        audio.join();
    }

    std::uint16_t port() {
        test::eventually([&] { return node.getPort() != 0; });
        return node.getPort();
    }

    // The subscriber count of the newest status, -1 before the first.
    int reportedSubscribers() {
        const auto status = log.latest("ipc:tx:status");
        return status.isObject() ? static_cast<int>(status.getObject().at("subscribers").getNumber()) : -1;
    }

    ::testing::AssertionResult reports(int subscribers) {
        if (test::eventually([&] { return reportedSubscribers() == subscribers; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the transmitter reports " << reportedSubscribers() << " subscribers, not " << subscribers;
    }

    test::StatusLog log;
    IPCTransmitNode<float> node;

private:
    std::atomic<bool> playing { true };
    std::thread audio;
};

struct HostilePeer {
    const char* what;
    bool subscribes;            // completes a subscriber's handshake: one subscriber while it is connected
    Bytes bytes;                // sent once connected (and after the handshake)
    bool transmitterCloses;     // the transmitter must end the connection at once
    bool staysOpen;             // kept open while the later peers come, closed at the end
};

TEST(TransmitterHostilePeers, PeersThatLeaveOrSpeakGarbageCostTheRealSubscribersNothing) {
    PlayingTransmitter transmitter;
    const auto port = transmitter.port();
    ASSERT_NE(port, 0);
    const auto id = transmitter.node.getInstanceId();
    zmq::context_t context(1);
    Subscriber listener(context, port);
    ASSERT_TRUE(transmitter.reports(1));
    ASSERT_TRUE(listener.receivesAudio(id));

    const HostilePeer peers[] = {
        { "a subscriber that never reads", true, subscription, false, true },
        { "a connect and close, as a port scan makes", false, {}, false, false },
        { "random bytes", false, randomBytes(512), false, false },
        { "a greeting and a frame that claims 2^62 bytes", false, greeting() + claimedCommand(std::uint64_t(1) << 62), true, false },
        { "a greeting and a frame that claims 256 MiB", false, greeting() + claimedCommand(std::uint64_t(1) << 28), true, false },
        { "half a greeting, kept open", false, halfGreeting(), false, true },
        { "a PUB peer", false, greeting() + ready("PUB"), true, false },
        { "a garbage command instead of READY", false, greeting() + frame(commandFlag, "\x07GARBAGE\x01\x02"), true, false },
        { "a subscriber that sends a garbage command and leaves", true, subscription + frame(commandFlag, "\x07GARBAGE"), false, false },
    };
    std::vector<RawPeer> open;
    int openSubscribers = 0;
    for (const auto& hostile : peers) {
        SCOPED_TRACE(hostile.what);
        // The peer that never reads takes a small receive buffer, so the transmitter's queue to it fills.
        RawPeer peer(port, hostile.staysOpen ? 4096 : 0);
        ASSERT_TRUE(peer.connected);
        if (hostile.subscribes)
            ASSERT_TRUE(peer.handshakeAsSubscriber());
        if (!hostile.bytes.empty())
            EXPECT_TRUE(peer.send(hostile.bytes));
        if (hostile.transmitterCloses)
            EXPECT_TRUE(peer.closedByTransmitter(10s)) << "the transmitter kept the connection";
        if (hostile.subscribes && !hostile.staysOpen)
            EXPECT_TRUE(transmitter.reports(1 + openSubscribers + 1));
        if (hostile.staysOpen) {
            openSubscribers += hostile.subscribes ? 1 : 0;
            open.push_back(std::move(peer));
        } else {
            peer.close();
        }

        // A new subscriber counts and is served; once it leaves, the count is back where it was and
        // the first subscriber is still served.
        const int expected = 1 + openSubscribers;
        {
            Subscriber probe(context, port);
            EXPECT_TRUE(transmitter.reports(expected + 1));
            EXPECT_TRUE(probe.receivesAudio(id));
        }
        EXPECT_TRUE(transmitter.reports(expected));
        EXPECT_TRUE(listener.receivesAudio(id));
    }

    // By 2000 frames (about 5 s of audio) the queue to the peer that never reads is long full (1000
    // messages and the sockets' buffers): the transmitter drops what it cannot take and serves the rest.
    EXPECT_TRUE(listener.receivesAudio(id, 2000, 60s));
    open.clear();
    EXPECT_TRUE(transmitter.reports(1));
    EXPECT_TRUE(listener.receivesAudio(id));
}

} // namespace
} // namespace brisel
