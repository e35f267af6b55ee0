#include "IPCTransmitNode.h"

#include "StreamProperties.h"
#include "StreamThreadError.h"
#include "StreamWire.h"
#include "SubscriberConnections.h"
#include "ZMQConnectionMonitor.h"

#include <elem/ReturnCode.h>

#include <zmq.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <random>
#include <vector>

namespace brisel {

namespace {

constexpr auto idleSleep = std::chrono::microseconds(100);
constexpr auto announcementInterval = std::chrono::seconds(1);
// How long the closing message may take to leave when the thread stops.
constexpr int closingLingerMs = 100;
// The largest message a peer may send: a subscriber's handshake and subscriptions take a few dozen
// bytes, so a frame that claims more is refused at its header, before anything is allocated for it.
constexpr std::int64_t maxPeerMessageBytes = 64 * 1024;

std::uint16_t portOfEndpoint(const std::string& endpoint) {
    const auto colon = endpoint.rfind(':');
    if (colon == std::string::npos)
        return 0;
    std::uint16_t port = 0;
    std::from_chars(endpoint.data() + colon + 1, endpoint.data() + endpoint.size(), port);
    return port;
}

double steadySeconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count() / 1e9;
}

// Binds the port that a run before had; false where there was none, or it was taken meanwhile.
bool bindAgain(zmq::socket_t& publisher, std::uint16_t port) {
    if (port == 0)
        return false;
    try {
        publisher.bind("tcp://127.0.0.1:" + std::to_string(port));
        return true;
    } catch (const zmq::error_t&) {
        return false;
    }
}

void sendBeacon(zmq::socket_t& radio, const std::vector<std::uint8_t>& beacon) {
    zmq::message_t message(beacon.data(), beacon.size());
    message.set_group(stream::beaconGroup);
    (void) radio.send(message, zmq::send_flags::dontwait);   // EAGAIN drops it
}

} // namespace

std::uint32_t drawInstanceId() {
    std::random_device device("/dev/urandom");
    std::mt19937 generator(device());
    return std::uniform_int_distribution<std::uint32_t>(1, 0xffffffffu)(generator);
}

template <typename FloatType>
IPCTransmitNode<FloatType>::IPCTransmitNode(elem::NodeId id, double sampleRate, int blockSize,
                                            IPCStatusBroadcaster* statusBroadcaster, StreamSettings streamSettings)
    : elem::GraphNode<FloatType>(id, sampleRate, blockSize), instanceId(drawInstanceId()),
      broadcaster(statusBroadcaster), settings(std::move(streamSettings)) {}

template <typename FloatType>
IPCTransmitNode<FloatType>::~IPCTransmitNode() {
    thread.stop();
}

template <typename FloatType>
int IPCTransmitNode<FloatType>::setProperty(const std::string& key, const elem::js::Value& value) {
    if (key == "name") {
        if (!value.isString())
            return static_cast<int>(elem::ReturnCode::InvalidPropertyType);
        thread.stop();
        name = value.getString();
        restart();
        return static_cast<int>(elem::ReturnCode::Ok);
    }
    if (key == "channels" || key == "bufferSize") {
        std::size_t newChannels = channels, newBufferSize = bufferSize;
        if (const int code = stream::setStreamCount(key, value, this->getBlockSize(), newChannels, newBufferSize); code != 0)
            return code;
        thread.stop();
        channels = newChannels;
        bufferSize = newBufferSize;
        restart();
        return static_cast<int>(elem::ReturnCode::Ok);
    }
    return elem::GraphNode<FloatType>::setProperty(key, value);
}

template <typename FloatType>
void IPCTransmitNode<FloatType>::process(const elem::BlockContext<FloatType>& context) {
    stream::silenceOutputs(context);
    if (context.numInputChannels == 0 || !thread.isRunning())
        return;
    ringQueue.drainInto(currentRing);
    // Fewer inputs than channels: the missing channels are sent as silence.
    if (currentRing && currentRing->write(context.inputData, context.numInputChannels, context.numSamples) < context.numSamples)
        ringOverflowed.store(true, std::memory_order_release);
}

template <typename FloatType>
void IPCTransmitNode<FloatType>::restart() {
    const auto blockSize = static_cast<std::size_t>(std::max(this->getBlockSize(), 0));
    if (channels == 0 || blockSize == 0)
        return;
    auto ring = ringPool.acquire(channels, stream::ringCapacity(blockSize, bufferSize));
    (void) ringQueue.push(ring);   // full: the audio thread keeps the ring it has
    thread.start([this, ring] { transmitLoop(ring); });
}

template <typename FloatType>
void IPCTransmitNode<FloatType>::transmitLoop(std::shared_ptr<Ring> ring) {
    const auto blockSize = static_cast<std::size_t>(this->getBlockSize());
    const std::size_t frameChannels = channels;
    SubscriberConnections subscribers;
    std::optional<zmq::context_t> context;
    std::optional<zmq::socket_t> publisher;
    std::optional<zmq::socket_t> radio;
    std::vector<std::uint8_t> frame;
    std::vector<FloatType*> channelAreas;

    // In the order of a normal stop: the monitor first (its PAIR socket must close before the context
    // can end), then the closing message, the beacon socket, the buffers, the PUB socket, the context.
    const auto closeAll = [&](bool sayClosing) {
        monitor.reset();
        if (sayClosing && publisher) {
            try {
                publisher->set(zmq::sockopt::linger, closingLingerMs);
                sendControlMessage(*publisher, stream::controlClosing);
            } catch (const zmq::error_t&) {
                // The receivers forget this transmitter 3 s after its last alive message instead.
            }
        }
        radio.reset();
        frame = {};
        channelAreas = {};
        publisher.reset();
        context.reset();   // retries while a signal interrupts the termination
    };

    try {
        context.emplace(1, 1023);
        publisher.emplace(*context, zmq::socket_type::pub);
        publisher->set(zmq::sockopt::linger, 0);
        publisher->set(zmq::sockopt::maxmsgsize, maxPeerMessageBytes);

        // Both events carry the connection's descriptor as their value.
        ZMQConnectionMonitor::MonitorConfig config;
        config.endpoint = stream::monitorEndpoint;
        config.on_event_disconnected = [&](const zmq_event_t& event, const char*) {
            if (subscribers.disconnected(event.value))
                broadcastTransmitStatus(subscribers.count(), port.load());
        };
        config.on_event_handshake_succeeded = [&](const zmq_event_t& event, const char*) {
            if (!subscribers.handshakeSucceeded(event.value))
                return;
            sendControlMessage(*publisher, stream::controlAlive);
            broadcastTransmitStatus(subscribers.count(), port.load());
        };
        monitor = std::make_unique<ZMQConnectionMonitor>(*publisher, std::move(config));

        if (!bindAgain(*publisher, lastPort))
            publisher->bind(stream::publisherBindEndpoint);
        port = portOfEndpoint(publisher->get(zmq::sockopt::last_endpoint, 1024));
        lastPort = port.load();

        frame.assign(stream::audioFrameHeaderBytes + frameChannels * blockSize * sizeof(FloatType), 0);
        for (std::size_t c = 0; c < frameChannels; ++c)
            channelAreas.push_back(reinterpret_cast<FloatType*>(frame.data() + stream::audioFrameHeaderBytes) + c * blockSize);

        radio.emplace(*context, zmq::socket_type::radio);
        radio->connect(settings.beaconEndpoint());
        const auto beacon = stream::makeBeacon(instanceId, port.load(), stream::wireName(name));

        auto lastAnnouncement = std::chrono::steady_clock::now();
        sendBeacon(*radio, beacon);

        while (thread.isRunning()) {
            // What waits before a hole is older than the ring is long: a receiver that plays it plays stale
            // audio and then jumps, so it goes, and the receivers start again on the present.
            if (subscribers.count() > 0 && ringOverflowed.exchange(false, std::memory_order_acq_rel))
                ring->discard(ring->availableToRead());
            if (subscribers.count() > 0 && ring->availableToRead() >= blockSize) {
                ring->read(channelAreas.data(), blockSize);
                stream::writeAudioFrameHeader(frame.data(), instanceId, static_cast<std::uint32_t>(frameChannels),
                                              static_cast<std::uint32_t>(blockSize), steadySeconds());
                std::lock_guard lock(sendMutex);
                (void) publisher->send(zmq::buffer(frame), zmq::send_flags::dontwait);   // EAGAIN drops it
            } else {
                std::this_thread::sleep_for(idleSleep);
            }
            const auto now = std::chrono::steady_clock::now();
            if (now - lastAnnouncement >= announcementInterval) {
                sendBeacon(*radio, beacon);
                sendControlMessage(*publisher, stream::controlAlive);
                broadcastTransmitStatus(subscribers.count(), port.load());
                lastAnnouncement = now;
            }
        }
        closeAll(true);
    } catch (const zmq::error_t& error) {
        closeAll(false);
        reportStreamThreadExit(threadExitMessage, error.what());
    }
    broadcastTransmitStatus(0, port.load());
    port = 0;
}

template <typename FloatType>
void IPCTransmitNode<FloatType>::sendControlMessage(zmq::socket_t& socket, std::int32_t kind) {
    const auto message = stream::makeControlMessage(kind, instanceId, stream::wireName(name));
    std::lock_guard lock(sendMutex);
    (void) socket.send(zmq::buffer(message), zmq::send_flags::dontwait);   // EAGAIN drops it
}

template <typename FloatType>
void IPCTransmitNode<FloatType>::broadcastTransmitStatus(int subscribers, std::uint16_t boundPort) {
    if (broadcaster == nullptr)
        return;
    elem::js::Object event {
        { "subscribers", std::max(subscribers, 0) },
        { "source", elem::js::Object { { "name", name } } },
        { "port", static_cast<double>(boundPort) },
    };
    (void) broadcaster->push({ "ipc:tx:status", std::move(event) });
}

template class IPCTransmitNode<float>;

} // namespace brisel
