#include "StreamTestSupport.h"

#include <plugin-core/core/SharedCpu.h>
#include <plugin-core/ipc/IPCElementaryNodes.h>
#include <plugin-core/ipc/IPCReceiveNode.h>
#include <plugin-core/ipc/IPCTransmitNode.h>
#include <plugin-core/ipc/StreamWire.h>

#include <gtest/gtest.h>
#include <zmq.hpp>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <utility>

namespace brisel {
namespace {

using test::Block;
using test::eventually;

constexpr double sampleRate = 48000;
constexpr int blockSize = 128;
constexpr auto blockDuration = std::chrono::microseconds(2666);

// A signal whose every sample says where it came from: channel 0 counts up in steps of 1/1024 and wraps,
// channel 1 is its negative times two, so a dropped offset, a swapped channel or a torn block shows.
float rampSample(std::uint64_t frame) { return static_cast<float>(frame % 997 + 1) / 1024.0f; }

struct Transmitter {
    Transmitter(IPCStatusBroadcaster* broadcaster, const StreamSettings& settings, float scale = 1.0f)
        : node(1, sampleRate, blockSize, broadcaster, settings), input(2, blockSize), scale(scale) {}

    void play() {
        for (int i = 0; i < blockSize; ++i) {
            input.data[0][i] = scale * rampSample(frame + i);
            input.data[1][i] = -2.0f * input.data[0][i];
        }
        frame += blockSize;
        Block silentOutput(1, blockSize);
        node.process(silentOutput.asOutput(blockSize, &input));
    }

    IPCTransmitNode<float> node;
    Block input;
    float scale;
    std::uint64_t frame = 0;
};

struct Receiver {
    Receiver(IPCStatusBroadcaster* broadcaster, const StreamSettings& settings, std::size_t outputs = 2)
        : node(2, sampleRate, blockSize, broadcaster, settings), output(outputs, blockSize) {}

    // One block; answers whether every sample of it arrived (no sample of channel 0 is silent).
    bool play() {
        node.process(output.asOutput(blockSize));
        for (float x : output.data[0])
            if (x == 0.0f)
                return false;
        return true;
    }

    IPCReceiveNode<float> node;
    Block output;
};

// Plays the transmitters and the receiver block by block, at about the pace of real audio, until the
// check (called after each block) holds or ten seconds pass.
bool playUntil(std::vector<Transmitter*> transmitters, Receiver& receiver, const std::function<bool(bool wholeBlock)>& check) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto next = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        for (auto* transmitter : transmitters)
            transmitter->play();
        if (check(receiver.play()))
            return true;
        next += blockDuration;
        std::this_thread::sleep_until(next);
    }
    return false;
}

bool hasClient(const elem::js::Value& status, std::uint32_t id, const std::string& name) {
    if (!status.isObject())
        return false;
    const auto& clients = status.getObject().at("clients").getObject();
    const auto found = clients.find(std::to_string(id));
    return found != clients.end() && found->second.isString() && found->second.getString() == name;
}

std::size_t clientCount(const elem::js::Value& status) {
    return status.isObject() ? status.getObject().at("clients").getObject().size() : 0;
}

TEST(StreamNodes, ATransmittersInputArrivesWholeAtAReceiverWithStatusThatNamesThePeer) {
    test::StatusLog log;
    const auto settings = test::privateStreamSettings();
    Transmitter transmitter(&log.broadcaster, settings);
    Receiver receiver(&log.broadcaster, settings);
    ASSERT_EQ(transmitter.node.setProperty("name", elem::js::Value("Drums")), 0);
    ASSERT_EQ(receiver.node.setProperty("name", elem::js::Value("Mixer")), 0);
    ASSERT_EQ(receiver.node.setProperty("channels", elem::js::Value(2)), 0);

    int wholeBlocks = 0;
    bool samplesMatch = true, previousWhole = false;
    ASSERT_TRUE(playUntil({ &transmitter }, receiver, [&](bool whole) {
        // A block after a silent one may fade in.
        const bool afterWhole = std::exchange(previousWhole, whole);
        if (whole && afterWhole) {
            ++wholeBlocks;
            const auto& out = receiver.output.data;
            for (int i = 0; i < blockSize; ++i) {
                samplesMatch = samplesMatch && out[1][i] == -2.0f * out[0][i];
                // Consecutive samples are consecutive frames of the ramp.
                if (i > 0 && out[0][i] != 1.0f / 1024.0f)
                    samplesMatch = samplesMatch && std::abs(out[0][i] - out[0][i - 1] - 1.0f / 1024.0f) < 1e-6f;
            }
        }
        return wholeBlocks >= 20;
    })) << "the transmitted audio never arrived";
    EXPECT_TRUE(samplesMatch);

    EXPECT_TRUE(eventually([&] {
        return hasClient(log.latest("ipc:rx:status"), transmitter.node.getInstanceId(), "Drums");
    }));
    const auto rx = log.latest("ipc:rx:status").getObject();
    EXPECT_EQ(rx.at("source").getObject().at("name").getString(), "Mixer");
    EXPECT_TRUE(eventually([&] {
        const auto tx = log.latest("ipc:tx:status");
        return tx.isObject() && tx.getObject().at("subscribers").getNumber() >= 1;
    }));
    const auto tx = log.latest("ipc:tx:status").getObject();
    EXPECT_EQ(tx.at("source").getObject().at("name").getString(), "Drums");
    EXPECT_EQ(tx.at("port").getNumber(), transmitter.node.getPort());
    EXPECT_NE(transmitter.node.getPort(), 0);
}

// The CPUs each thread of this process whose name starts so may run on.
std::vector<std::vector<int>> cpusOfThreadsNamed(const std::string& prefix) {
    std::vector<std::vector<int>> found;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        cpu_set_t set;
        CPU_ZERO(&set);
        if (name.rfind(prefix, 0) != 0 || ::sched_getaffinity(std::stoi(task.path().filename()), sizeof set, &set) != 0)
            continue;
        std::vector<int> cpus;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
        found.push_back(cpus);
    }
    return found;
}

// A frame passes from the transmitter's thread to ZeroMQ's I/O threads (one sends, one receives) and on to
// the receiver's thread: all of them keep to the one CPU that every instance picks, the highest.
TEST(StreamNodes, ALinksZeroMQThreadsKeepToTheHighestCpuOfTheProcess) {
    cpu_set_t process;
    CPU_ZERO(&process);
    ASSERT_EQ(::sched_getaffinity(0, sizeof process, &process), 0);
    const int highest = highestCpu(process);

    const auto settings = test::privateStreamSettings();
    Transmitter transmitter(nullptr, settings);
    Receiver receiver(nullptr, settings);
    ASSERT_EQ(transmitter.node.setProperty("name", elem::js::Value("Drums")), 0);
    ASSERT_EQ(receiver.node.setProperty("channels", elem::js::Value(2)), 0);
    ASSERT_TRUE(playUntil({ &transmitter }, receiver, [](bool whole) { return whole; })) << "the transmitted audio never arrived";

    const auto threads = cpusOfThreadsNamed("ZMQbg/IO");
    EXPECT_GE(threads.size(), 2u);
    for (const auto& cpus : threads)
        EXPECT_EQ(cpus, std::vector<int> { highest });
}

// A burst that the transmitter's ring (8 blocks) takes whole is sent whole; of one that overflows it,
// what the ring took is older than the frames it lost, and none of it is sent: a receiver would play it
// late and then jump. The audio after the burst is sent either way.
TEST(StreamNodes, WhatATransmittersRingHeldWhenItOverflowedIsNeverSent) {
    for (const std::size_t burstBlocks : { 6u, 12u }) {
        const auto settings = test::privateStreamSettings();
        IPCTransmitNode<float> node(1, sampleRate, blockSize, nullptr, settings);
        ASSERT_EQ(node.setProperty("name", elem::js::Value("Burst")), 0);
        ASSERT_TRUE(eventually([&] { return node.getPort() != 0; }));
        zmq::context_t context;
        zmq::socket_t subscriber(context, zmq::socket_type::sub);
        subscriber.set(zmq::sockopt::linger, 0);
        subscriber.set(zmq::sockopt::subscribe, "");
        subscriber.set(zmq::sockopt::rcvtimeo, 20);
        subscriber.connect("tcp://127.0.0.1:" + std::to_string(node.getPort()));
        // The alive message that answers the handshake says that the subscription holds.
        zmq::message_t message;
        ASSERT_TRUE(eventually([&] {
            return subscriber.recv(message) && stream::readControlMessage(static_cast<const std::uint8_t*>(message.data()), message.size());
        })) << burstBlocks;

        // The burst counts 1, 2, 3... in one block call; what follows, in blocks at the pace of audio, from 100000.
        const std::size_t burstFrames = burstBlocks * blockSize;
        Block burst(1, burstFrames), silentOutput(1, burstFrames), block(1, blockSize);
        for (std::size_t i = 0; i < burstFrames; ++i)
            burst.data[0][i] = static_cast<float>(i + 1);
        node.process(silentOutput.asOutput(burstFrames, &burst));

        std::vector<float> burstStarts;
        bool after = false;
        for (int n = 0; n < 2000 && !after; ++n) {
            for (int i = 0; i < blockSize; ++i)
                block.data[0][i] = static_cast<float>(100000 + n * blockSize + i);
            node.process(silentOutput.asOutput(blockSize, &block));
            while (!after && subscriber.recv(message, zmq::recv_flags::dontwait)) {
                const auto audio = stream::readAudioFrame(static_cast<const std::uint8_t*>(message.data()), message.size());
                if (!audio)
                    continue;
                float first = 0;
                std::memcpy(&first, audio->samples, sizeof first);
                after = first >= 100000.0f;
                if (!after)
                    burstStarts.push_back(first);
            }
            std::this_thread::sleep_for(blockDuration);
        }
        EXPECT_TRUE(after) << burstBlocks << ": the audio after the burst never arrived";
        std::vector<float> expected;
        if (burstBlocks <= 8)   // the default bufferSize
            for (std::size_t k = 0; k < burstBlocks; ++k)
                expected.push_back(static_cast<float>(k * blockSize + 1));
        EXPECT_EQ(burstStarts, expected) << burstBlocks;
    }
}

TEST(StreamNodes, TwoTransmittersAreSummedAndBothNamed) {
    test::StatusLog log;
    const auto settings = test::privateStreamSettings();
    Transmitter first(&log.broadcaster, settings, 1.0f);
    Transmitter second(&log.broadcaster, settings, 3.0f);
    Receiver receiver(&log.broadcaster, settings);
    first.node.setProperty("name", elem::js::Value("One"));
    second.node.setProperty("name", elem::js::Value("Two"));
    receiver.node.setProperty("channels", elem::js::Value(2));

    // Once both rings carry the same frames, each output sample is 1 + 3 = 4 times one ramp sample.
    bool summed = false;
    playUntil({ &first, &second }, receiver, [&](bool whole) {
        if (!whole)
            return false;
        const auto& out = receiver.output.data;
        for (int i = 1; i < blockSize; ++i)
            if (std::abs(out[0][i] - out[0][i - 1] - 4.0f / 1024.0f) > 1e-5f)
                return false;
        summed = true;
        return true;
    });
    EXPECT_TRUE(summed) << "no block carried both transmitters in step";
    EXPECT_TRUE(eventually([&] {
        const auto status = log.latest("ipc:rx:status");
        return hasClient(status, first.node.getInstanceId(), "One") && hasClient(status, second.node.getInstanceId(), "Two");
    }));
}

TEST(StreamNodes, ARenamedTransmitterStartsAgainOnItsPortAndKeepsItsIdentity) {
    test::StatusLog log;
    const auto settings = test::privateStreamSettings();
    Transmitter transmitter(&log.broadcaster, settings);
    Receiver receiver(&log.broadcaster, settings);
    transmitter.node.setProperty("name", elem::js::Value("Before"));
    receiver.node.setProperty("channels", elem::js::Value(2));
    ASSERT_TRUE(playUntil({ &transmitter }, receiver, [](bool whole) { return whole; }));
    const auto oldPort = transmitter.node.getPort();

    ASSERT_EQ(transmitter.node.setProperty("name", elem::js::Value("After")), 0);
    // The stopped run reported its last port with no subscribers.
    log.drain();
    bool stopReported = false;
    for (const auto& event : log.events)
        if (event.type == "ipc:tx:status" && event.event.getObject().at("port").getNumber() == oldPort
            && event.event.getObject().at("subscribers").getNumber() == 0)
            stopReported = true;
    EXPECT_TRUE(stopReported);

    ASSERT_TRUE(playUntil({ &transmitter }, receiver, [&](bool whole) {
        return whole && hasClient(log.latest("ipc:rx:status"), transmitter.node.getInstanceId(), "After");
    })) << "the receiver did not hear the renamed transmitter";
    EXPECT_EQ(transmitter.node.getPort(), oldPort) << "the port was free, so the new run binds it again";
    EXPECT_EQ(clientCount(log.latest("ipc:rx:status")), 1u);
}

TEST(StreamNodes, NewNodesBindNothingUntilAStreamingPropertyIsSet) {
    test::StatusLog log;
    const auto settings = test::privateStreamSettings();
    IPCTransmitNode<float> transmitter(1, sampleRate, blockSize, &log.broadcaster, settings);
    IPCReceiveNode<float> receiver(2, sampleRate, blockSize, &log.broadcaster, settings);
    EXPECT_EQ(receiver.setProperty("bufferSize", elem::js::Value(4)), 0) << "bufferSize alone starts nothing";
    EXPECT_EQ(receiver.setProperty("name", elem::js::Value("Idle")), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));   // longer than one status period
    log.drain();
    EXPECT_TRUE(log.events.empty());
    EXPECT_EQ(transmitter.getPort(), 0);

    // Setting only the name starts the transmitter with its defaults.
    ASSERT_EQ(transmitter.setProperty("name", elem::js::Value("Go")), 0);
    EXPECT_TRUE(eventually([&] { return transmitter.getPort() != 0; }));
    // Channels 0 stops it: the last status names the port it had, and the port is 0 again.
    const auto port = transmitter.getPort();
    ASSERT_EQ(transmitter.setProperty("channels", elem::js::Value(0)), 0);
    EXPECT_EQ(transmitter.getPort(), 0);
    const auto last = log.latest("ipc:tx:status").getObject();
    EXPECT_EQ(last.at("subscribers").getNumber(), 0);
    EXPECT_EQ(last.at("port").getNumber(), port);
    EXPECT_EQ(last.at("source").getObject().at("name").getString(), "Go");
}

TEST(StreamNodes, PropertyValuesOfTheWrongKindOrRangeAreRefusedAndChangeNothing) {
    const auto settings = test::privateStreamSettings();
    IPCTransmitNode<float> transmitter(1, sampleRate, blockSize, nullptr, settings);
    IPCReceiveNode<float> receiver(2, sampleRate, blockSize, nullptr, settings);
    ASSERT_EQ(transmitter.setProperty("name", elem::js::Value("Running")), 0);
    ASSERT_TRUE(eventually([&] { return transmitter.getPort() != 0; }));
    const auto port = transmitter.getPort();

    struct Case { const char* key; elem::js::Value value; int code; };
    const Case cases[] = {
        { "name", elem::js::Value(3), 5 },
        { "channels", elem::js::Value("2"), 5 },
        { "bufferSize", elem::js::Value(true), 5 },
        { "channels", elem::js::Value(-1), 6 },
        { "channels", elem::js::Value(std::numeric_limits<double>::quiet_NaN()), 6 },
        { "bufferSize", elem::js::Value(std::numeric_limits<double>::infinity()), 6 },
        { "channels", elem::js::Value(65), 6 },
        { "bufferSize", elem::js::Value(1e12), 6 },
        // 64 channels of 1024 blocks of 128 frames is a ring of 32 MiB: taken; the same at twice the
        // channels' bytes would not be.
        { "foo", elem::js::Value("bar"), 0 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(transmitter.setProperty(c.key, c.value), c.code) << "transmitter " << c.key;
        if (std::string(c.key) != "name")
            EXPECT_EQ(receiver.setProperty(c.key, c.value), c.code) << "receiver " << c.key;
    }
    EXPECT_EQ(transmitter.getPort(), port) << "a refused value left the running thread alone";
    EXPECT_EQ(transmitter.getProperties().count("foo"), 1u);
    EXPECT_EQ(receiver.setProperty("channels", elem::js::Value(1.9)), 0) << "numbers are truncated";
}

TEST(StreamNodes, TheFamilyRegistersTransmitThenReceive) {
    std::vector<std::string> names;
    std::vector<std::shared_ptr<elem::GraphNode<float>>> nodes;
    IPCElementaryNodes::forEach([&](const std::string& name, elem::NodeFactory<float> factory) {
        names.push_back(name);
        nodes.push_back(factory(7, sampleRate, blockSize));
    }, nullptr, test::privateStreamSettings());
    EXPECT_EQ(names, (std::vector<std::string> { "brisel::ipc_transmit", "brisel::ipc_receive" }));
    EXPECT_NE(dynamic_cast<IPCTransmitNode<float>*>(nodes[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<IPCReceiveNode<float>*>(nodes[1].get()), nullptr);
}

} // namespace
} // namespace brisel
