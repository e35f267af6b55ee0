#include "IPCReceiveNode.h"

#include "BeaconListener.h"
#include "StreamProperties.h"
#include "StreamThreadError.h"
#include "StreamWire.h"

#include <elem/ReturnCode.h>

#include <zmq.hpp>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace brisel {

namespace {
constexpr auto statusInterval = std::chrono::seconds(1);
// Messages taken from one connection before the others get their turn.
constexpr int messagesPerTurn = 256;
}

// One SUB socket per transmitter the listener named, so every message is known to come from the
// connection of one beacon's instance id.
template <typename FloatType>
class IPCReceiveNode<FloatType>::Subscriptions {
public:
    Subscriptions(zmq::context_t& zmqContext, std::int64_t maxMessageBytes)
        : context(zmqContext), maxBytes(maxMessageBytes) {}

    // Throws zmq::error_t when a socket cannot be made or connected.
    void apply(const EndpointCommand& command) {
        if (command.op == EndpointCommand::connect) {
            drop(command.instanceId, nullptr);
            zmq::socket_t socket(context, zmq::socket_type::sub);
            socket.set(zmq::sockopt::linger, 0);
            socket.set(zmq::sockopt::maxmsgsize, maxBytes);
            socket.set(zmq::sockopt::subscribe, "");
            socket.connect(command.endpoint);
            list.push_back({ command.instanceId, command.endpoint, std::move(socket) });
        } else if (command.op == EndpointCommand::disconnect) {
            drop(command.instanceId, &command.endpoint);
        }
    }

    // Waits at most timeoutMs for messages and hands each to handle(instance id of its connection, message).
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
                handle(list[i].instanceId, message);
        }
    }

private:
    struct Subscription {
        std::uint32_t instanceId;
        std::string endpoint;
        zmq::socket_t socket;
    };

    void drop(std::uint32_t instanceId, const std::string* endpoint) {
        std::erase_if(list, [&](const Subscription& s) {
            return s.instanceId == instanceId && (endpoint == nullptr || s.endpoint == *endpoint);
        });
    }

    zmq::context_t& context;
    const std::int64_t maxBytes;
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
            thread.start([this] { receiveLoop(); });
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
        entry.second.ring->readAndAdd(context.outputData, context.numOutputChannels, context.numSamples, FloatType(1));
}

template <typename FloatType>
void IPCReceiveNode<FloatType>::receiveLoop() {
    const auto maxMessageBytes = static_cast<std::int64_t>(std::max<std::size_t>(
        stream::controlMessageHeaderBytes + stream::maxNameBytes,
        stream::audioFrameHeaderBytes + channels * maxFramesPerMessage * sizeof(float)));
    try {
        // Declared so that they go in reverse: the listener, the connections, then the context.
        zmq::context_t context(1, 1023);
        Subscriptions subscriptions(context, maxMessageBytes);
        BeaconListener listener(settings, kReceiveTimeoutMs);
        lastStatusTime = std::chrono::steady_clock::now();

        while (thread.isRunning()) {
            EndpointCommand command;
            while (listener.popCommand(command))
                subscriptions.apply(command);

            subscriptions.receive(kReceiveTimeoutMs, [this](std::uint32_t sourceId, const zmq::message_t& message) {
                const auto* data = static_cast<const std::uint8_t*>(message.data());
                const std::size_t size = message.size();
                // A message that names another instance than its connection's beacon is dropped.
                const auto magic = stream::readMagic(data, size);
                if (magic == stream::controlMessageMagic) {
                    if (const auto control = stream::readControlMessage(data, size); control && control->instanceId == sourceId)
                        handleControlMessage(*control);
                } else if (magic == stream::audioFrameMagic) {
                    if (const auto frame = stream::readAudioFrame(data, size); frame && frame->instanceId == sourceId)
                        handleAudioFrame(*frame);
                }
            });

            const auto now = std::chrono::steady_clock::now();
            if (clients.removeStale(now - clientTimeout))
                broadcastReceiveStatus();
            if (now - lastStatusTime >= statusInterval) {
                lastStatusTime = now;
                broadcastReceiveStatus();
            }
        }
    } catch (const std::exception& error) {   // zmq::error_t, or std::system_error from the beacon socket
        reportStreamThreadExit(threadExitMessage, error.what());
        thread.markStopped();
        broadcastReceiveStatus(true);
    }
}

template <typename FloatType>
void IPCReceiveNode<FloatType>::handleControlMessage(const stream::ControlMessage& message) {
    bool changed = false;
    if (message.kind == stream::controlAlive) {
        const auto capacity = stream::ringCapacity(static_cast<std::size_t>(this->getBlockSize()), bufferSize);
        changed = clients.addOrUpdate(message.instanceId, stream::pageName(message.name), channels, capacity);
    } else if (message.kind == stream::controlClosing) {
        changed = clients.remove(message.instanceId);
    }
    if (changed)
        broadcastReceiveStatus();
}

template <typename FloatType>
void IPCReceiveNode<FloatType>::handleAudioFrame(const stream::AudioFrame& frame) {
    const auto& known = clients.clients();
    const auto client = known.find(frame.instanceId);
    if (client == known.end() || frame.channels != channels)
        return;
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
