#pragma once
// The graph node "brisel::ipc_receive": hears the beacons of every transmit node on this machine,
// subscribes to each transmitter on loopback, keeps one ring per transmitter and sums them all into its
// outputs on the audio thread. A transmitter's audio is taken only once it has said who it is, with the
// instance id its beacon named, on its own connection; it is forgotten after its closing message or
// 3 s without an alive message.
//
// Properties (message thread): "channels" (number, 0: stopped) and "bufferSize" (number, 8 blocks);
// each accepted change restarts the receive thread, keeping the known transmitters and their rings.
// The graph gives the node its output channels; a ring with other channels adds only those both have.

#include "IPCStatusBroadcaster.h"
#include "SafeClientMap.h"
#include "StreamSettings.h"
#include "StreamThread.h"

#include <elem/GraphNode.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace brisel {

namespace stream {
struct AudioFrame;
struct ControlMessage;
}

template <typename FloatType>
class IPCReceiveNode : public elem::GraphNode<FloatType> {
public:
    static constexpr int kReceiveTimeoutMs = 100;
    static constexpr const char* threadExitMessage = "IPC receive error encountered, thread will exit: ";
    static constexpr auto clientTimeout = std::chrono::seconds(3);
    // The most frames one audio frame may carry; larger messages close their connection.
    static constexpr std::size_t maxFramesPerMessage = 65536;

    IPCReceiveNode(elem::NodeId id, double sampleRate, int blockSize, IPCStatusBroadcaster* broadcaster,
                   StreamSettings settings = {});
    ~IPCReceiveNode() override;

    int setProperty(const std::string& key, const elem::js::Value& value) override;
    void process(const elem::BlockContext<FloatType>& context) override;

private:
    class Subscriptions;

    void receiveLoop();
    void handleControlMessage(const stream::ControlMessage& message);
    void handleAudioFrame(const stream::AudioFrame& frame);
    void broadcastReceiveStatus(bool failed = false);

    std::size_t channels = 0;
    std::size_t bufferSize = 8;
    std::vector<const FloatType*> channelPointers;   // receive thread
    std::vector<FloatType> alignedSamples;           // receive thread: a frame whose samples are unaligned
    SafeClientMap<FloatType> clients;
    std::chrono::steady_clock::time_point lastStatusTime {};
    IPCStatusBroadcaster* const broadcaster;
    const StreamSettings settings;
    std::mutex propertyMutex;   // the base's property table, read by the receive thread
    StreamThread thread;
};

extern template class IPCReceiveNode<float>;

} // namespace brisel
