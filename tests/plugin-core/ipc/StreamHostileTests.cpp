// What reaches a receive node from other processes is untrusted: beacons are claims, messages on a
// connection must carry the instance id its beacon named, and malformed datagrams are dropped without
// harm. The transmitter here is a bare ZeroMQ publisher that the test drives byte by byte.

#include "NetworkNamespaceThread.h"
#include "StreamTestSupport.h"

#include <plugin-core/ipc/IPCReceiveNode.h>
#include <plugin-core/ipc/JitterBuffer.h>
#include <plugin-core/ipc/StreamWire.h>

#include <gtest/gtest.h>
#include <zmq.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

namespace brisel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::beaconDatagram;
constexpr int blockSize = 128;

// Frame k of a stream sent in real time: its send time advances by its length.
double sendTime(int k, std::uint32_t frames = 64) { return 100.0 + k * frames / 48000.0; }

Bytes audioFrame(std::uint32_t id, std::uint32_t channels, std::uint32_t frames, float first, double sentAt = sendTime(0)) {
    Bytes frame(stream::audioFrameHeaderBytes + std::size_t(channels) * frames * 4);
    stream::writeAudioFrameHeader(frame.data(), id, channels, frames, sentAt);
    for (std::uint32_t c = 0; c < channels; ++c)
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float x = (c == 0 ? 1.0f : -1.0f) * (first + static_cast<float>(i) / 1024.0f);
            std::memcpy(frame.data() + stream::audioFrameHeaderBytes + (std::size_t(c) * frames + i) * 4, &x, 4);
        }
    return frame;
}

// A publisher on loopback that sees its subscribers arrive.
struct FakeTransmitter {
    FakeTransmitter() {
        publisher.set(zmq::sockopt::linger, 0);
        publisher.set(zmq::sockopt::rcvtimeo, 100);
        publisher.bind("tcp://127.0.0.1:0");
        const std::string endpoint = publisher.get(zmq::sockopt::last_endpoint);
        const auto colon = endpoint.rfind(':');
        std::from_chars(endpoint.data() + colon + 1, endpoint.data() + endpoint.size(), port);
    }

    // Sends the beacon to the port every 100 ms, as a transmitter announces itself (the receiver's listener
    // may still be starting), until a subscriber has subscribed or the time is up; answers which. The
    // datagrams go to loopback unless another address is given.
    bool announceUntilSubscribed(std::uint16_t beaconPort, const Bytes& beacon, std::chrono::milliseconds limit,
                                 const char* to = "127.0.0.1") {
        const auto end = std::chrono::steady_clock::now() + limit;
        zmq::message_t message;
        while (std::chrono::steady_clock::now() < end) {
            test::sendDatagram(beaconPort, beacon, to);
            if (publisher.recv(message) && message.size() >= 1 && static_cast<const std::uint8_t*>(message.data())[0] == 1)
                return true;
        }
        return false;
    }

    void send(const Bytes& bytes) { publisher.send(zmq::buffer(bytes), zmq::send_flags::none); }

    // Frames k = from .. to - 1 of a 2-channel ramp that rises by 1/1024 a frame from `base`, sent as in
    // real time (send times one frame's length apart).
    void sendRamp(std::uint32_t id, int from, int to, float base = 1.0f) {
        for (int k = from; k < to; ++k)
            send(audioFrame(id, 2, 64, base + static_cast<float>(k * 64) / 1024.0f, sendTime(k)));
    }

    // Whether a subscriber arrived (a subscription message) within the wait.
    bool subscribed() {
        zmq::message_t message;
        bool any = false;
        while (publisher.recv(message, zmq::recv_flags::dontwait))
            any = any || (message.size() >= 1 && static_cast<const std::uint8_t*>(message.data())[0] == 1);
        return any;
    }

    zmq::context_t context { 1 };
    zmq::socket_t publisher { context, zmq::socket_type::xpub };
    std::uint16_t port = 0;
};

struct ListeningReceiver {
    ListeningReceiver() : node(2, 48000, blockSize, &log.broadcaster, settings), output(2, blockSize) {
        node.setProperty("channels", elem::js::Value(2));
    }

    // Plays blocks until one carries sound; answers it (empty after the bound).
    std::vector<std::vector<float>> firstSound() {
        for (int n = 0; n < 2000; ++n) {
            node.process(output.asOutput(blockSize));
            if (output.data[0][0] != 0.0f)
                return output.data;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return {};
    }

    elem::js::Object clients() {
        const auto status = log.latest("ipc:rx:status");
        return status.isObject() ? status.getObject().at("clients").getObject() : elem::js::Object {};
    }

    test::StatusLog log;
    StreamSettings settings = test::privateStreamSettings();
    IPCReceiveNode<float> node;
    test::Block output;
};

TEST(StreamHostile, AudioIsTakenOnlyFromTheInstanceThatTheConnectionsBeaconNamed) {
    ListeningReceiver receiver;
    FakeTransmitter fake;
    ASSERT_TRUE(fake.announceUntilSubscribed(receiver.settings.beaconPort, beaconDatagram(1111, fake.port), std::chrono::seconds(10))) << "the receiver never connected to the beacon's port";

    // All of these are dropped: audio before the first alive, messages that name another instance than
    // the beacon did, and a frame whose channel count is not the receiver's.
    fake.send(audioFrame(1111, 2, 64, 0.25f));
    fake.send(stream::makeControlMessage(stream::controlAlive, 2222, "Impostor"));
    fake.send(audioFrame(2222, 2, 64, 0.5f));
    fake.send(stream::makeControlMessage(stream::controlAlive, 1111, "Fake \xff"));
    fake.send(audioFrame(1111, 1, 64, 0.75f));
    // The first frame of a connection may be backlog; the ones after it, sent in real time, play once
    // they fill the receiver's target.
    fake.sendRamp(1111, 0, 12);

    const auto sound = receiver.firstSound();
    ASSERT_FALSE(sound.empty()) << "the valid frames never played";
    for (int i = 0; i < blockSize; ++i) {
        EXPECT_EQ(sound[1][i], -sound[0][i]) << i;
        if (i <= static_cast<int>(JitterBuffer<float>::fadeFrames))
            continue;   // fading in
        EXPECT_FLOAT_EQ(sound[0][i] - sound[0][i - 1], 1.0f / 1024) << "consecutive frames of the ramp, " << i;
        EXPECT_GE(sound[0][i], 1.0f) << "nothing of the other instance or channel count, " << i;
        EXPECT_LT(sound[0][i], 1.75f) << i;
    }
    ASSERT_TRUE(test::eventually([&] { return !receiver.clients().empty(); }));
    const auto clients = receiver.clients();
    EXPECT_EQ(clients.size(), 1u);
    ASSERT_EQ(clients.count("1111"), 1u);
    EXPECT_EQ(clients.at("1111").getString(), "Fake \xef\xbf\xbd") << "names reach the page as valid UTF-8";

    // A closing message ends the client at once; one from another instance does not.
    fake.send(stream::makeControlMessage(stream::controlClosing, 2222, ""));
    fake.send(stream::makeControlMessage(stream::controlClosing, 1111, ""));
    EXPECT_TRUE(test::eventually([&] { return receiver.clients().empty(); }));
}

TEST(StreamHostile, ATransmitterThatFallsSilentIsForgottenAfterItsTimeOut) {
    ListeningReceiver receiver;
    FakeTransmitter fake;
    ASSERT_TRUE(fake.announceUntilSubscribed(receiver.settings.beaconPort, beaconDatagram(77, fake.port), std::chrono::seconds(10)));
    fake.send(stream::makeControlMessage(stream::controlAlive, 77, "Quiet"));
    ASSERT_TRUE(test::eventually([&] { return receiver.clients().count("77") == 1; }));
    // No alive message and no beacon follow: the client goes a little over 3 s after the last one.
    EXPECT_TRUE(test::eventually([&] { return receiver.clients().empty(); }, std::chrono::seconds(15)));
}

TEST(StreamHostile, MalformedDatagramsAreDroppedAndTheNextBeaconStillConnects) {
    ListeningReceiver receiver;
    FakeTransmitter wanted;
    FakeTransmitter oversized;   // named only by datagrams that must be dropped
    Bytes groupWithoutBody { 6, 'b', 'r', 'i', 's', 'e', 'l' };
    Bytes longGroup { 15 };
    for (char c : std::string("briselbriselbri"))
        longGroup.push_back(static_cast<std::uint8_t>(c));
    const auto beacon = stream::makeBeacon(5, oversized.port, "x");
    longGroup.insert(longGroup.end(), beacon.begin(), beacon.end());
    Bytes noise(65000);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<std::uint8_t>(0x80 + i * 31);
    const Bytes cases[] = {
        {},
        { 0x80 },
        { 0xff, 'b', 'r' },
        { 200, 'x', 'x', 'x' },
        groupWithoutBody,
        longGroup,
        beaconDatagram(0, oversized.port),
        beaconDatagram(6, 0),
        { 6, 'b', 'r', 'i', 's', 'e', 'l', 'B', 'L', 'V', 'Q' },
        // A valid beacon cut by the datagram buffer would deliver part of itself: it is dropped whole.
        beaconDatagram(7, oversized.port, std::string(9000, 'n')),
        noise,
    };
    // The listener is up once a first transmitter is connected; then every case reaches it.
    FakeTransmitter first;
    ASSERT_TRUE(first.announceUntilSubscribed(receiver.settings.beaconPort, beaconDatagram(4, first.port), std::chrono::seconds(10)));
    for (const auto& datagram : cases)
        test::sendDatagram(receiver.settings.beaconPort, datagram);

    EXPECT_TRUE(wanted.announceUntilSubscribed(receiver.settings.beaconPort, beaconDatagram(8, wanted.port), std::chrono::seconds(10)))
        << "the listener stopped after the malformed datagrams";
    EXPECT_FALSE(oversized.announceUntilSubscribed(receiver.settings.beaconPort, cases[9], std::chrono::milliseconds(500)));
}

TEST(StreamHostile, ABacklogSentBackToBackAtTheHandshakeNeverPlays) {
    ListeningReceiver receiver;
    FakeTransmitter fake;
    ASSERT_TRUE(fake.announceUntilSubscribed(receiver.settings.beaconPort, beaconDatagram(41, fake.port), std::chrono::seconds(10)));
    fake.send(stream::makeControlMessage(stream::controlAlive, 41, "Late"));
    // Eight blocks kept while nobody listened, all sent at one moment, then the stream in real time.
    for (int k = 0; k < 8; ++k)
        fake.send(audioFrame(41, 2, 64, 100.0f + static_cast<float>(k), sendTime(0)));
    fake.sendRamp(41, 1, 40);

    bool played = false;
    for (int n = 0; n < 600 && !played; ++n) {
        receiver.node.process(receiver.output.asOutput(blockSize));
        for (float x : receiver.output.data[0]) {
            ASSERT_LT(x, 50.0f) << "the backlog played";
            played = played || x >= 1.0f;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(played) << "the stream after the backlog never played";
    EXPECT_EQ(receiver.node.figures().staleFrames, 8u * 64);
}

// Beacons move nothing that delivers: an intruder that beacons a live transmitter's id with its own port
// is not connected while the transmitter's connection delivers, and is followed at once when it has closed.
TEST(StreamHostile, ABeaconNamesANewPortForALiveIdOnlyOnceItsConnectionClosedOrFellQuiet) {
    ListeningReceiver receiver;
    FakeTransmitter real, intruder;
    ASSERT_TRUE(real.announceUntilSubscribed(receiver.settings.beaconPort, beaconDatagram(55, real.port), std::chrono::seconds(10)));
    real.send(stream::makeControlMessage(stream::controlAlive, 55, "Real"));

    // For 1.5 s the real transmitter streams and beacons, and the intruder beacons the same id.
    int k = 0;
    bool intruderConnected = false;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500); std::chrono::steady_clock::now() < end;) {
        test::sendDatagram(receiver.settings.beaconPort, beaconDatagram(55, intruder.port, "Real"));
        real.sendRamp(55, k, k + 8);
        k += 8;
        test::sendDatagram(receiver.settings.beaconPort, beaconDatagram(55, real.port, "Real"));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        intruderConnected = intruderConnected || intruder.subscribed();
    }
    EXPECT_FALSE(intruderConnected) << "a beacon took over a live stream";

    // The real transmitter says it closes: the next beacon of another port is followed.
    real.send(stream::makeControlMessage(stream::controlClosing, 55, "Real"));
    EXPECT_TRUE(intruder.announceUntilSubscribed(receiver.settings.beaconPort, beaconDatagram(55, intruder.port), std::chrono::seconds(2)))
        << "a transmitter back on a new port after closing was not followed at once";

    // A connection that stops delivering without a word is left for another port after the time-out.
    FakeTransmitter restarted;
    intruder.send(stream::makeControlMessage(stream::controlAlive, 55, "Quiet"));
    ASSERT_TRUE(test::eventually([&] {
        const auto clients = receiver.clients();
        return clients.count("55") == 1 && clients.at("55").getString() == "Quiet";
    }));
    EXPECT_FALSE(restarted.announceUntilSubscribed(receiver.settings.beaconPort, beaconDatagram(55, restarted.port), std::chrono::milliseconds(1500)));
    EXPECT_TRUE(restarted.announceUntilSubscribed(receiver.settings.beaconPort, beaconDatagram(55, restarted.port), std::chrono::seconds(6)))
        << "a connection that fell quiet kept its id";
}

// Publishers that beacon made-up ids and never say who they are, one socket each, that see the
// receiver connect to them and leave them again.
struct SpoofedSources {
    explicit SpoofedSources(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            auto& socket = sockets.emplace_back(context, zmq::socket_type::xpub);
            socket.set(zmq::sockopt::linger, 0);
            socket.set(zmq::sockopt::xpub_verboser, 1);   // every connection's (un)subscription
            socket.bind("tcp://127.0.0.1:0");
            const std::string endpoint = socket.get(zmq::sockopt::last_endpoint);
            std::uint16_t port = 0;
            std::from_chars(endpoint.data() + endpoint.rfind(':') + 1, endpoint.data() + endpoint.size(), port);
            ports.push_back(port);
        }
        connected.assign(count, false);
        left.assign(count, false);
    }

    // Takes the subscriptions and unsubscriptions that arrived.
    void update() {
        zmq::message_t message;
        for (std::size_t i = 0; i < sockets.size(); ++i)
            while (sockets[i].recv(message, zmq::recv_flags::dontwait))
                if (message.size() >= 1) {
                    const auto kind = static_cast<const std::uint8_t*>(message.data())[0];
                    connected[i] = connected[i] || kind == 1;
                    left[i] = left[i] || (connected[i] && kind == 0);
                }
    }

    std::size_t connectedCount(std::size_t from, std::size_t to) {
        update();
        return static_cast<std::size_t>(std::count(connected.begin() + static_cast<std::ptrdiff_t>(from),
                                                    connected.begin() + static_cast<std::ptrdiff_t>(to), true));
    }

    static std::uint32_t id(std::size_t i) { return 5000 + static_cast<std::uint32_t>(i); }

    zmq::context_t context { 1, 1023 };
    std::vector<zmq::socket_t> sockets;
    std::vector<std::uint16_t> ports;
    std::vector<bool> connected, left;
};

// A beacon that names another port for an id whose connection the listener has only just asked for
// (the receive thread may not have made it yet) moves nothing either: the new connection has the
// time-out to deliver from the moment it was asked for.
TEST(StreamHostile, ABeaconForAnIdWhoseConnectionIsBeingMadeMovesNothing) {
    ListeningReceiver receiver;
    // The listener hears beacons once a first transmitter is connected (which sends nothing after).
    FakeTransmitter first, real, intruder;
    ASSERT_TRUE(first.announceUntilSubscribed(receiver.settings.beaconPort, beaconDatagram(76, first.port), std::chrono::seconds(10)));
    bool intruderConnected = false, realConnected = false;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500); std::chrono::steady_clock::now() < end;) {
        test::sendDatagram(receiver.settings.beaconPort, beaconDatagram(77, real.port, "Real"));
        for (int n = 0; n < 10; ++n) {
            test::sendDatagram(receiver.settings.beaconPort, beaconDatagram(77, intruder.port, "Real"));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        intruderConnected = intruderConnected || intruder.subscribed();
        realConnected = realConnected || real.subscribed();
    }
    EXPECT_TRUE(realConnected);
    EXPECT_FALSE(intruderConnected) << "a beacon took over a connection that was being made";
}

// A full table makes room by forgetting the oldest source whose transmitter never said who it is; one
// that did keeps its place. So beacons of made-up ids, however many, lock no real transmitter out: here
// one transmitter that said who it is and 63 made-up ids fill the table before the real one starts.
TEST(StreamHostile, SpoofedBeaconsTakeNoPlaceFromATransmitterThatSaidWhoItIs) {
    ListeningReceiver receiver;
    const std::size_t tableSize = StreamSettings::defaultMaxBeaconSources;
    FakeTransmitter introduced;
    // A connection that ends is seen even when the next one has subscribed before the old one ended.
    introduced.publisher.set(zmq::sockopt::xpub_verboser, 1);
    SpoofedSources spoofed(tableSize);
    // Every source that is to stay keeps beaconing, as transmitters do (a source is forgotten 3 s after
    // its last beacon): the introduced transmitter and the made-up ids from..to - 1, in order.
    const auto beaconAll = [&](std::size_t from, std::size_t to) {
        test::sendDatagram(receiver.settings.beaconPort, beaconDatagram(3, introduced.port));
        for (std::size_t i = from; i < to; ++i)
            test::sendDatagram(receiver.settings.beaconPort, beaconDatagram(SpoofedSources::id(i), spoofed.ports[i]));
    };
    // Whether the receiver left the introduced transmitter (an unsubscription reached it).
    bool introducedLeft = false;
    const auto checkIntroduced = [&] {
        zmq::message_t message;
        while (introduced.publisher.recv(message, zmq::recv_flags::dontwait))
            introducedLeft = introducedLeft || (message.size() >= 1 && static_cast<const std::uint8_t*>(message.data())[0] == 0);
        return !introducedLeft;
    };
    const auto fill = [&](std::size_t count) {
        return test::eventually([&] {
            beaconAll(0, count);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return spoofed.connectedCount(0, count) == count;
        });
    };
    ASSERT_TRUE(introduced.announceUntilSubscribed(receiver.settings.beaconPort, beaconDatagram(3, introduced.port), std::chrono::seconds(10)));
    introduced.send(stream::makeControlMessage(stream::controlAlive, 3, "Introduced"));
    ASSERT_TRUE(test::eventually([&] { return receiver.clients().count("3") == 1; }));
    // The first made-up id is the oldest of them, then the others fill the table.
    ASSERT_TRUE(fill(1));
    ASSERT_TRUE(fill(tableSize - 1)) << "the made-up ids did not fill the table";
    for (std::size_t i = 0; i < tableSize - 1; ++i)
        ASSERT_FALSE(spoofed.left[i]) << "made-up id " << i << " was forgotten before the table was full";

    // The real transmitter starts now, and takes the place of the oldest made-up id at once: well before
    // the 3 s after which a source that stopped beaconing is forgotten and leaves room anyway.
    FakeTransmitter real;
    bool realConnected = false;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500); !realConnected && std::chrono::steady_clock::now() < end;) {
        beaconAll(1, tableSize - 1);
        test::sendDatagram(receiver.settings.beaconPort, beaconDatagram(9, real.port));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        realConnected = real.subscribed();
    }
    ASSERT_TRUE(realConnected) << "a full table of made-up ids locked a real transmitter out";
    real.send(stream::makeControlMessage(stream::controlAlive, 9, "Real"));
    ASSERT_TRUE(test::eventually([&] { return receiver.clients().count("9") == 1; }));
    EXPECT_TRUE(test::eventually([&] {
        spoofed.update();
        return spoofed.left[0];
    }, std::chrono::seconds(2))) << "the oldest made-up id kept its place";
    for (std::size_t i = 1; i < tableSize - 1; ++i)
        EXPECT_FALSE(spoofed.left[i]) << "made-up id " << i << " gave its place up instead of the oldest";
    EXPECT_TRUE(checkIntroduced()) << "the transmitter that said who it is lost its place";

    // A flood of new ids, while the real transmitter keeps beaconing: it keeps its connection and plays.
    for (int round = 0; round < 3; ++round) {
        for (std::uint32_t id = 6000 + 100 * round; id < 6000 + 100 * round + tableSize; ++id)
            test::sendDatagram(receiver.settings.beaconPort, beaconDatagram(id, static_cast<std::uint16_t>(1 + id % 1000)));
        test::sendDatagram(receiver.settings.beaconPort, beaconDatagram(9, real.port));
        test::sendDatagram(receiver.settings.beaconPort, beaconDatagram(3, introduced.port));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    real.sendRamp(9, 0, 16);
    EXPECT_FALSE(receiver.firstSound().empty()) << "the real transmitter lost its connection to the flood";
    EXPECT_TRUE(checkIntroduced()) << "the transmitter that said who it is lost its place to the flood";
}

TEST(StreamHostile, AFullTableOfTransmittersThatSaidWhoTheyAreTakesNoOther) {
    ListeningReceiver receiver;
    receiver.node.setProperty("channels", elem::js::Value(0));
    receiver.settings.maxBeaconSources = 2;
    IPCReceiveNode<float> capped(3, 48000, blockSize, &receiver.log.broadcaster, receiver.settings);
    ASSERT_EQ(capped.setProperty("channels", elem::js::Value(2)), 0);
    FakeTransmitter first, second, third;
    EXPECT_TRUE(first.announceUntilSubscribed(receiver.settings.beaconPort, beaconDatagram(1, first.port), std::chrono::seconds(10)));
    first.send(stream::makeControlMessage(stream::controlAlive, 1, "One"));
    EXPECT_TRUE(second.announceUntilSubscribed(receiver.settings.beaconPort, beaconDatagram(2, second.port), std::chrono::seconds(10)));
    second.send(stream::makeControlMessage(stream::controlAlive, 2, "Two"));
    ASSERT_TRUE(test::eventually([&] { return receiver.clients().size() == 2; })) << "both said who they are";
    EXPECT_FALSE(third.announceUntilSubscribed(receiver.settings.beaconPort, beaconDatagram(3, third.port), std::chrono::milliseconds(800)));
}

// Another program that holds the beacon port without sharing it keeps the receiver from hearing beacons:
// the receive thread says why and ends (the node stays silent), instead of listening on nothing.
TEST(StreamHostile, ABeaconPortThatAnotherProgramHoldsUnsharedIsReported) {
    const auto settings = test::privateStreamSettings();
    const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(settings.beaconPort);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    testing::internal::CaptureStdout();
    test::StatusLog log;
    IPCReceiveNode<float> node(2, 48000, blockSize, &log.broadcaster, settings);
    ASSERT_EQ(node.setProperty("channels", elem::js::Value(2)), 0);
    // The thread's last status follows its line; a thread that runs sends its first status after 1 s.
    const bool reported = test::eventually([&] { return log.latest("ipc:rx:status").isObject(); });
    const std::string printed = testing::internal::GetCapturedStdout();
    ::close(holder);
    ASSERT_TRUE(reported);
    EXPECT_NE(printed.find(std::string(IPCReceiveNode<float>::threadExitMessage) + "binding the beacon port "
                           + std::to_string(settings.beaconPort) + ": Address already in use"), std::string::npos) << printed;
}

// A datagram from another machine is dropped even where it reaches the beacon port, while the multicast
// beacons on loopback are heard. The other machine is a second network namespace joined to this test's
// own by a veth pair: 10.201.0.1 here, 10.201.0.2 there.
TEST(StreamHostile, BeaconsFromAnotherMachineAreDroppedAndLoopbackMulticastBeaconsAreHeard) {
    test::NetworkNamespaceThread here, there;
    if (!here.failure().empty() || !there.failure().empty())
        GTEST_SKIP() << "cannot make network namespaces: " << here.failure() << there.failure();
    ASSERT_TRUE(here.shell("ip link add name toThere type veth peer name toHere netns " + std::to_string(there.threadId())
                           + " && ip addr add 10.201.0.1/24 dev toThere && ip link set toThere up"));
    ASSERT_TRUE(there.shell("ip addr add 10.201.0.2/24 dev toHere && ip link set toHere up"));

    std::optional<ListeningReceiver> receiver;
    std::optional<FakeTransmitter> local, remote;
    here.run([&] {
        receiver.emplace();
        local.emplace();
        remote.emplace();
    });
    const auto beaconPort = receiver->settings.beaconPort;

    EXPECT_TRUE(here.run([&] {
        return local->announceUntilSubscribed(beaconPort, beaconDatagram(31, local->port), std::chrono::seconds(10), "239.255.77.88");
    })) << "a multicast beacon on loopback was not heard";

    // The other machine reaches this one: its datagram to a port of this address arrives, from its address.
    const std::string source = here.run([&] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, "10.201.0.1", &address.sin_addr);
        socklen_t length = sizeof address;
        timeval timeout { 10, 0 };
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        const auto port = ntohs(address.sin_port);
        there.run([&] { test::sendDatagram(port, beaconDatagram(33, local->port), "10.201.0.1"); });
        std::uint8_t byte = 0;
        char text[INET_ADDRSTRLEN] = "";
        if (::recvfrom(fd, &byte, 1, 0, reinterpret_cast<sockaddr*>(&address), &length) >= 0)
            ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
        ::close(fd);
        return std::string(text);
    });
    ASSERT_EQ(source, "10.201.0.2") << "the other namespace's datagrams do not arrive here";

    EXPECT_FALSE(there.run([&] {
        return remote->announceUntilSubscribed(beaconPort, beaconDatagram(32, remote->port), std::chrono::milliseconds(1500), "10.201.0.1");
    })) << "a beacon from another machine made the receiver connect";

    here.run([&] {
        receiver.reset();
        local.reset();
        remote.reset();
    });
}

} // namespace
} // namespace brisel
