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

// The longest the transmit thread sleeps at once; the audio thread's next block (while someone listens),
// a subscriber's arrival or departure and the stop wake it before.
constexpr auto longestWait = std::chrono::milliseconds(100);
constexpr auto announcementInterval = std::chrono::seconds(1);
// The transmit thread sends each block once the audio thread wrote it and sleeps otherwise, so a raised
// priority costs nothing while nobody listens: the lowest real-time one, so that a loaded machine does
// not hold its frames back past a receiver's target fill, on the CPU that every instance's stream threads
// share, where its hand-over to ZeroMQ's I/O thread wakes a CPU that runs rather than an idle one.
constexpr StreamThread::Placement transmitPlacement { 1, true };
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
    stopThread();
}

template <typename FloatType>
void IPCTransmitNode<FloatType>::stopThread() {
    thread.stop([this] { dataReady.notify(); });
}

template <typename FloatType>
int IPCTransmitNode<FloatType>::setProperty(const std::string& key, const elem::js::Value& value) {
    if (key == "name") {
        if (!value.isString())
            return static_cast<int>(elem::ReturnCode::InvalidPropertyType);
        stopThread();
        name = value.getString();
        restart();
        return static_cast<int>(elem::ReturnCode::Ok);
    }
    if (key == "channels" || key == "bufferSize") {
        std::size_t newChannels = channels, newBufferSize = bufferSize;
        if (const int code = stream::setStreamCount(key, value, this->getBlockSize(), newChannels, newBufferSize); code != 0)
            return code;
        stopThread();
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
    if (!currentRing)
        return;
    if (currentRing->write(context.inputData, context.numInputChannels, context.numSamples) < context.numSamples)
        ringOverflowed.store(true, std::memory_order_release);
    if (listened.load(std::memory_order_relaxed))
        dataReady.notify();
}

template <typename FloatType>
void IPCTransmitNode<FloatType>::restart() {
    const auto blockSize = static_cast<std::size_t>(std::max(this->getBlockSize(), 0));
    if (channels == 0 || blockSize == 0)
        return;
    auto ring = ringPool.acquire(channels, stream::ringCapacity(blockSize, bufferSize));
    (void) ringQueue.push(ring);   // full: the audio thread keeps the ring it has
    thread.start(transmitPlacement, [this, ring] { transmitLoop(ring); });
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
        if (monitor) {
            std::lock_guard lock(sendMutex);   // no callback sends on the socket meanwhile
            monitor->interrupt();
        }
        monitor.reset();
        listened = false;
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
            if (!subscribers.disconnected(event.value))
                return;
            broadcastTransmitStatus(subscribers.count(), port.load());
            dataReady.notify();
        };
        config.on_event_handshake_succeeded = [&](const zmq_event_t& event, const char*) {
            if (!subscribers.handshakeSucceeded(event.value))
                return;
            sendControlMessage(*publisher, stream::controlAlive);
            broadcastTransmitStatus(subscribers.count(), port.load());
            dataReady.notify();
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
            const bool listening = subscribers.count() > 0;
            listened.store(listening, std::memory_order_relaxed);
            // What waits before a hole is older than the ring is long: a receiver that plays it plays stale
            // audio and then jumps, so it goes, and the receivers start again on the present.
            if (listening && ringOverflowed.exchange(false, std::memory_order_acq_rel))
                ring->discard(ring->availableToRead());
            if (listening && ring->availableToRead() >= blockSize) {
                ring->read(channelAreas.data(), blockSize);
                stream::writeAudioFrameHeader(frame.data(), instanceId, static_cast<std::uint32_t>(frameChannels),
                                              static_cast<std::uint32_t>(blockSize), steadySeconds());
                std::lock_guard lock(sendMutex);
                (void) publisher->send(zmq::buffer(frame), zmq::send_flags::dontwait);   // EAGAIN drops it
            } else {
                // Nobody listens, or the next block is not written yet: asleep until something changes.
                const auto untilAnnouncement = lastAnnouncement + announcementInterval - std::chrono::steady_clock::now();
                dataReady.wait([&] {
                    return !thread.isRunning() || (subscribers.count() > 0) != listening
                        || (listening && ring->availableToRead() >= blockSize);
                }, std::clamp<std::chrono::nanoseconds>(untilAnnouncement, std::chrono::nanoseconds(0), longestWait));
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
