#include "IPCReceiveNode.h"

#include "../core/Log.h"
#include "BacklogFilter.h"
#include "BeaconListener.h"
#include "SourceConnections.h"
#include "StreamProperties.h"
#include "StreamThreadError.h"
#include "StreamWire.h"

#include <elem/ReturnCode.h>

#include <zmq.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

namespace brisel {

namespace {
constexpr auto statusInterval = std::chrono::seconds(1);
// Messages taken from one connection before the others get their turn.
constexpr int messagesPerTurn = 256;
// A ring must stay above its target plus one block this long, and at least this many blocks, before
// its oldest audio is trimmed.
constexpr double trimWindowSeconds = 0.1;
constexpr std::size_t trimWindowBlocks = 4;
// The receive thread stores each frame for the audio thread: held up by more than the target fill, it is
// heard as a gap. So it runs at the lowest real-time priority, below any host's audio thread, and on the
// CPU that every instance's stream threads share, where a frame's hand-over from ZeroMQ's I/O thread
// wakes a CPU that runs rather than an idle one that can take milliseconds to wake.
constexpr StreamThread::Placement receivePlacement { 1, true };
// A transmitter that starts again binds its port again within milliseconds: its connection is made
// again at once, and then less and less often while the port stays closed.
constexpr int reconnectFirstMs = 10;
constexpr int reconnectLongestMs = 1000;
}

// What one connection's transmitter said on it: its name, once it said who it is, and where its audio
// reaches the present.
template <typename FloatType>
struct IPCReceiveNode<FloatType>::Connection {
    BacklogFilter backlog;
    std::optional<std::string> introducedAs;
};

// One SUB socket per transmitter the listener named, so every message is known to come from the
// connection of one beacon's instance id.
template <typename FloatType>
class IPCReceiveNode<FloatType>::Subscriptions {
public:
    Subscriptions(zmq::context_t& zmqContext, std::int64_t maxMessageBytes, double streamSampleRate,
                  SourceConnections& sourceConnections)
        : context(zmqContext), maxBytes(maxMessageBytes), sampleRate(streamSampleRate), connections(sourceConnections) {}

    // Throws zmq::error_t when a socket cannot be made or connected.
    void apply(const EndpointCommand& command) {
        if (command.op == EndpointCommand::connect) {
            drop(command.instanceId, nullptr);
            zmq::socket_t socket(context, zmq::socket_type::sub);
            socket.set(zmq::sockopt::linger, 0);
            socket.set(zmq::sockopt::maxmsgsize, maxBytes);
            socket.set(zmq::sockopt::subscribe, "");
            socket.set(zmq::sockopt::reconnect_ivl, reconnectFirstMs);
            socket.set(zmq::sockopt::reconnect_ivl_max, reconnectLongestMs);
            socket.connect(command.endpoint);
            list.push_back({ command.instanceId, command.endpoint, std::move(socket), Connection { BacklogFilter(sampleRate), {} } });
            connections.connected(command.instanceId, command.endpoint);
        } else if (command.op == EndpointCommand::disconnect) {
            drop(command.instanceId, &command.endpoint);
            connections.disconnected(command.instanceId, command.endpoint);
        }
    }

    // Waits at most timeoutMs for messages and hands each to handle(instance id of its connection, the
    // connection, message).
    template <typename Handler>
    void receive(int timeoutMs, Handler&& handle) {
        if (list.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
            return;
        }
        items.clear();
        for (auto& subscription : list)
            items.push_back({ subscription.socket.handle(), 0, ZMQ_POLLIN, 0 });
        zmq::poll(items.data(), items.size(), std::chrono::milliseconds(timeoutMs));
        zmq::message_t message;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if ((items[i].revents & ZMQ_POLLIN) == 0)
                continue;
            for (int n = 0; n < messagesPerTurn && list[i].socket.recv(message, zmq::recv_flags::dontwait); ++n)
                handle(list[i].instanceId, list[i].connection, message);
        }
    }

private:
    struct Subscription {
        std::uint32_t instanceId;
        std::string endpoint;
        zmq::socket_t socket;
        Connection connection;
    };

    void drop(std::uint32_t instanceId, const std::string* endpoint) {
        std::erase_if(list, [&](const Subscription& s) {
            return s.instanceId == instanceId && (endpoint == nullptr || s.endpoint == *endpoint);
        });
    }

    zmq::context_t& context;
    const std::int64_t maxBytes;
    const double sampleRate;
    SourceConnections& connections;
    std::vector<Subscription> list;
    std::vector<zmq::pollitem_t> items;
};

template <typename FloatType>
IPCReceiveNode<FloatType>::IPCReceiveNode(elem::NodeId id, double sampleRate, int blockSize,
                                          IPCStatusBroadcaster* statusBroadcaster, StreamSettings streamSettings)
    : elem::GraphNode<FloatType>(id, sampleRate, blockSize), broadcaster(statusBroadcaster),
      settings(std::move(streamSettings)) {}

template <typename FloatType>
IPCReceiveNode<FloatType>::~IPCReceiveNode() {
    thread.stop();
}

template <typename FloatType>
int IPCReceiveNode<FloatType>::setProperty(const std::string& key, const elem::js::Value& value) {
    if (key == "channels" || key == "bufferSize") {
        std::size_t newChannels = channels, newBufferSize = bufferSize;
        if (const int code = stream::setStreamCount(key, value, this->getBlockSize(), newChannels, newBufferSize); code != 0)
            return code;
        thread.stop();
        channels = newChannels;
        bufferSize = newBufferSize;
        if (channels != 0 && this->getBlockSize() > 0) {
            channelPointers.assign(channels, nullptr);
            thread.start(receivePlacement, [this] { receiveLoop(); });
        }
        return static_cast<int>(elem::ReturnCode::Ok);
    }
    // The receive thread reads "name" for its status while other keys may be set: the table is shared.
    std::lock_guard lock(propertyMutex);
    return elem::GraphNode<FloatType>::setProperty(key, value);
}

template <typename FloatType>
void IPCReceiveNode<FloatType>::process(const elem::BlockContext<FloatType>& context) {
    stream::silenceOutputs(context);
    if (!thread.isRunning())
        return;
    const std::shared_ptr<typename SafeClientMap<FloatType>::ClientMap> snapshot = clients.takeAudioSnapshot();
    for (const auto& entry : *snapshot)
        entry.second.ring->readAndAdd(context.outputData, context.numOutputChannels, context.numSamples);
}

template <typename FloatType>
void IPCReceiveNode<FloatType>::receiveLoop() {
    const auto maxMessageBytes = static_cast<std::int64_t>(std::max<std::size_t>(
        stream::controlMessageHeaderBytes + stream::maxNameBytes,
        stream::audioFrameHeaderBytes + channels * maxFramesPerMessage * sizeof(float)));
    try {
        // Declared so that they go in reverse: the listener, the connections, then the context.
        zmq::context_t context(1, 1023);
        SourceConnections connections;
        Subscriptions subscriptions(context, maxMessageBytes, this->getSampleRate(), connections);
        BeaconListener listener(settings, kReceiveTimeoutMs, connections);
        lastStatusTime = std::chrono::steady_clock::now();

        while (thread.isRunning()) {
            EndpointCommand command;
            while (listener.popCommand(command))
                subscriptions.apply(command);

            subscriptions.receive(kReceiveTimeoutMs, [&](std::uint32_t sourceId, Connection& connection,
                                                         const zmq::message_t& message) {
                const auto* data = static_cast<const std::uint8_t*>(message.data());
                const std::size_t size = message.size();
                // A message that names another instance than its connection's beacon is dropped.
                const auto magic = stream::readMagic(data, size);
                if (magic == stream::controlMessageMagic) {
                    if (const auto control = stream::readControlMessage(data, size); control && control->instanceId == sourceId) {
                        connections.heard(sourceId, std::chrono::steady_clock::now());
                        if (control->kind == stream::controlAlive)
                            connections.saidWhoItIs(sourceId);
                        else
                            connections.closed(sourceId);
                        handleControlMessage(*control, connection);
                    }
                } else if (magic == stream::audioFrameMagic) {
                    if (const auto frame = stream::readAudioFrame(data, size); frame && frame->instanceId == sourceId) {
                        connections.heard(sourceId, std::chrono::steady_clock::now());
                        handleAudioFrame(*frame, connection);
                    }
                }
            });

            const auto now = std::chrono::steady_clock::now();
            if (clients.removeStale(now - clientTimeout))
                broadcastReceiveStatus();
            if (now - lastStatusTime >= statusInterval) {
                lastStatusTime = now;
                broadcastReceiveStatus();
                logFigures();
            }
        }
    } catch (const std::exception& error) {   // zmq::error_t, or std::system_error from the beacon socket
        reportStreamThreadExit(threadExitMessage, error.what());
        thread.markStopped();
        broadcastReceiveStatus(true);
    }
}

template <typename FloatType>
void IPCReceiveNode<FloatType>::handleControlMessage(const stream::ControlMessage& message, Connection& connection) {
    bool changed = false;
    if (message.kind == stream::controlAlive) {
        connection.introducedAs = stream::pageName(message.name);
        // Until a longer frame arrives, a transmitter is taken to send frames of this node's block.
        changed = clients.addOrUpdate(message.instanceId, *connection.introducedAs,
                                      clientShape(static_cast<std::size_t>(this->getBlockSize())));
    } else if (message.kind == stream::controlClosing) {
        connection.backlog.restart();
        changed = clients.remove(message.instanceId);
    }
    if (changed)
        broadcastReceiveStatus();
}

template <typename FloatType>
void IPCReceiveNode<FloatType>::handleAudioFrame(const stream::AudioFrame& frame, Connection& connection) {
    if (frame.channels != channels)
        return;
    const bool live = connection.backlog.live(frame.timestamp, frame.frames);
    auto client = clients.clients().find(frame.instanceId);
    if (client == clients.clients().end()) {
        // A transmitter that closed and started again on its port speaks again on this connection: its
        // first frames of the present bring it back under the name it gave here. The alive message of
        // its handshake, sent before its new connection's subscription is known, went nowhere.
        if (!live || !connection.introducedAs)
            return;
        clients.addOrUpdate(frame.instanceId, *connection.introducedAs, clientShape(static_cast<std::size_t>(this->getBlockSize())));
        broadcastReceiveStatus();
        client = clients.clients().find(frame.instanceId);
    }
    if (!live) {
        client->second.ring->countStale(frame.frames);
        return;
    }
    // A frame longer than the client's target covers would leave it to run dry before the next one
    // arrives: the client gets an empty ring whose target covers it, grown at least twofold so that
    // frames that grow a little at a time cost few rings.
    if (const std::size_t covered = client->second.ring->coveredFrames(); frame.frames > covered) {
        clients.replaceRing(frame.instanceId, clientShape(std::min(maxFramesPerMessage, std::max<std::size_t>(frame.frames, 2 * covered))));
        client = clients.clients().find(frame.instanceId);
    }
    const std::size_t frames = frame.frames;
    const FloatType* samples = reinterpret_cast<const FloatType*>(frame.samples);
    if (reinterpret_cast<std::uintptr_t>(frame.samples) % alignof(FloatType) != 0) {
        alignedSamples.resize(std::size_t(frame.channels) * frames);
        std::memcpy(alignedSamples.data(), frame.samples, alignedSamples.size() * sizeof(FloatType));
        samples = alignedSamples.data();
    }
    for (std::size_t c = 0; c < channels; ++c)
        channelPointers[c] = samples + c * frames;
    client->second.ring->write(channelPointers.data(), channels, frames);   // what does not fit is dropped
}

template <typename FloatType>
typename JitterBuffer<FloatType>::Shape IPCReceiveNode<FloatType>::clientShape(std::size_t largestFrame) {
    const auto block = static_cast<std::size_t>(this->getBlockSize());
    typename JitterBuffer<FloatType>::Shape shape;
    shape.channels = channels;
    shape.largestFrame = largestFrame;
    shape.targetFill = settings.targetFillFrames(this->getSampleRate(), block, largestFrame);
    shape.blockSize = block;
    // Room for the target twice over beside what bufferSize asks, so that audio that arrives in a burst
    // after a late stream thread is trimmed rather than cut off; bufferSize 0 holds nothing.
    shape.capacity = bufferSize == 0 ? 1 : std::max(stream::ringCapacity(block, bufferSize), 4 * shape.targetFill + 1);
    // The window spans a whole frame and a block, so that its lowest fill is the one before a frame arrives.
    shape.windowBlocks = std::max({ trimWindowBlocks, (largestFrame + block - 1) / block + 1,
        static_cast<std::size_t>(std::ceil(trimWindowSeconds * this->getSampleRate() / static_cast<double>(block))) });
    shape.totals = &totals;
    return shape;
}

template <typename FloatType>
typename IPCReceiveNode<FloatType>::Figures IPCReceiveNode<FloatType>::figures() const {
    return { totals.underruns.load(), totals.trims.load(), totals.trimmedFrames.load(), totals.staleFrames.load(),
             totals.fill.load() };
}

template <typename FloatType>
void IPCReceiveNode<FloatType>::logFigures() {
    for (const auto& [id, client] : clients.clients()) {
        const auto& figures = client.ring->figures();
        const LoggedFigures now { figures.underruns.load(), figures.trims.load(), figures.trimmedFrames.load(),
                                  figures.staleFrames.load() };
        auto& logged = loggedFigures[id];
        if (now == logged)
            continue;
        logged = now;
        Log::debug("Stream from " + std::to_string(id) + ": fill " + std::to_string(figures.fill.load()) + " frames, "
                   + std::to_string(now.underruns) + " underruns, " + std::to_string(now.trims) + " trims, "
                   + std::to_string(now.trimmedFrames) + " frames trimmed, " + std::to_string(now.staleFrames)
                   + " stale frames dropped");
    }
    std::erase_if(loggedFigures, [this](const auto& entry) { return clients.clients().count(entry.first) == 0; });
}

template <typename FloatType>
void IPCReceiveNode<FloatType>::broadcastReceiveStatus(bool failed) {
    if (broadcaster == nullptr)
        return;
    elem::js::Object known;
    if (!failed)
        for (const auto& [id, client] : clients.takeStatusSnapshot())
            known.emplace(std::to_string(id), client.name);
    elem::js::Value name;
    {
        std::lock_guard lock(propertyMutex);
        name = this->getPropertyWithDefault("name", elem::js::Value());
    }
    elem::js::Object event {
        { "source", elem::js::Object { { "name", name.isUndefined() ? elem::js::Value(elem::js::Null {}) : name } } },
        { "clients", std::move(known) },
    };
    (void) broadcaster->push({ "ipc:rx:status", std::move(event) });
}

template class IPCReceiveNode<float>;

} // namespace brisel
