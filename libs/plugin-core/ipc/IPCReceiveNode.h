#pragma once
// The graph node "brisel::ipc_receive": hears the beacons of every transmit node on this machine,
// subscribes to each transmitter on loopback, keeps one ring per transmitter and sums them all into its
// outputs on the audio thread. A transmitter's audio is taken only once it has said who it is, with the
// instance id its beacon named, on its own connection; it is forgotten after its closing message or
// 3 s without an alive message, unless the connection on which it said who it is speaks again (it
// started again on its port): then its first frames of the present bring it back. What a new connection,
// or a new run on one, delivers before it reaches the present (the
// backlog a transmitter keeps while nobody listens) is dropped, and each transmitter plays through a
// jitter buffer that holds the target fill of the stream settings for the longest frame the transmitter sent.
//
// Properties (message thread): "channels" (number, 0: stopped) and "bufferSize" (number, 8 blocks; a
// client's ring holds at least four times the target fill, and nothing with 0);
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
#include <unordered_map>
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

    // What every client's audio went through since the node was made, summed; any thread.
    struct Figures {
        std::uint64_t underruns = 0;       // fades to silence for want of audio
        std::uint64_t trims = 0;           // cross-faded drops of the oldest audio while playing
        std::uint64_t trimmedFrames = 0;   // frames dropped by trims and on starting to play
        std::uint64_t staleFrames = 0;     // frames of a connection's backlog, never played
        std::size_t fill = 0;              // frames waiting at the start of the last block of a client
    };
    Figures figures() const;

private:
    class Subscriptions;
    struct Connection;
    struct LoggedFigures {
        std::uint64_t underruns = 0, trims = 0, trimmedFrames = 0, staleFrames = 0;
        bool operator==(const LoggedFigures&) const = default;
    };

    void receiveLoop();
    void handleControlMessage(const stream::ControlMessage& message, Connection& connection);
    void handleAudioFrame(const stream::AudioFrame& frame, Connection& connection);
    void broadcastReceiveStatus(bool failed = false);
    // A client's ring, with a target that covers frames of up to largestFrame frames.
    typename JitterBuffer<FloatType>::Shape clientShape(std::size_t largestFrame);
    // At debug level, each client whose figures changed since it was last logged.
    void logFigures();

    std::size_t channels = 0;
    std::size_t bufferSize = 8;
    std::vector<const FloatType*> channelPointers;   // receive thread
    std::vector<FloatType> alignedSamples;           // receive thread: a frame whose samples are unaligned
    SafeClientMap<FloatType> clients;
    JitterFigures totals;
    std::unordered_map<std::uint64_t, LoggedFigures> loggedFigures;   // receive thread
    std::chrono::steady_clock::time_point lastStatusTime {};
    IPCStatusBroadcaster* const broadcaster;
    const StreamSettings settings;
    std::mutex propertyMutex;   // the base's property table, read by the receive thread
    StreamThread thread;
};

extern template class IPCReceiveNode<float>;

} // namespace brisel
