#pragma once
// The graph node "brisel::ipc_transmit": publishes its input to the receive nodes of every plug-in
// instance on this machine. The audio thread writes each block into a ring; a transmit thread sends it
// as frames on a PUB socket bound to a free port on 127.0.0.1, only while someone listens (what a ring
// held when it overflowed, older than the frames it lost, is dropped instead of sent), announces
// the port by beacon and itself by an alive message once a second, and reports its subscribers: the
// connections that completed a handshake, so a peer that leaves before one or speaks garbage counts not.
//
// Properties (message thread): "name" (string), "channels" and "bufferSize" (numbers, 2 and 8 blocks).
// Each accepted change stops the transmit thread (a closing message goes out) and starts a new one, on
// the port it had where that is still free (so its receivers' connections simply reconnect: a receiver
// moves a live id to another port only once the old connection closed or fell quiet, and the closing
// message of a run that had just begun can be lost), otherwise on a new port; the instance id stays.
// The transmit thread sleeps while it has nothing to send: while someone listens the audio thread wakes
// it with each block (without ever waiting itself), while nobody does only a subscriber, the next
// announcement or the stop do. Stopping wakes it at once; no wait of the thread is longer than 100 ms.

#include "HandOverQueue.h"
#include "IPCStatusBroadcaster.h"
#include "KeepAlivePool.h"
#include "RingBuffer.h"
#include "StreamSettings.h"
#include "StreamThread.h"
#include "WakeSignal.h"

#include <elem/GraphNode.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace zmq {
class socket_t;
}

namespace brisel {

class ZMQConnectionMonitor;

template <typename FloatType>
class IPCTransmitNode : public elem::GraphNode<FloatType> {
public:
    static constexpr const char* threadExitMessage = "IPC error, client node thread will exit: ";

    IPCTransmitNode(elem::NodeId id, double sampleRate, int blockSize, IPCStatusBroadcaster* broadcaster,
                    StreamSettings settings = {});
    ~IPCTransmitNode() override;

    int setProperty(const std::string& key, const elem::js::Value& value) override;
    void process(const elem::BlockContext<FloatType>& context) override;

    std::uint32_t getInstanceId() const { return instanceId; }
    std::uint16_t getPort() const { return port.load(); }   // 0 while no socket is bound

private:
    using Ring = RingBuffer<FloatType>;

    void restart();
    void stopThread();
    void transmitLoop(std::shared_ptr<Ring> ring);
    void sendControlMessage(zmq::socket_t& socket, std::int32_t kind);
    void broadcastTransmitStatus(int subscribers, std::uint16_t boundPort);

    std::size_t channels = 2;
    std::size_t bufferSize = 8;
    const std::uint32_t instanceId;
    std::string name;
    std::atomic<std::uint16_t> port { 0 };
    std::uint16_t lastPort = 0;   // the port of the run before, bound again where it is free
    std::mutex sendMutex;
    std::unique_ptr<ZMQConnectionMonitor> monitor;   // the transmit thread's
    KeepAlivePool<Ring> ringPool;
    HandOverQueue<std::shared_ptr<Ring>> ringQueue;
    std::shared_ptr<Ring> currentRing;   // audio thread
    // Set by the audio thread when its ring could not take a whole block (frames were lost after what the
    // ring holds), cleared by the transmit thread.
    std::atomic<bool> ringOverflowed { false };
    // Set by the transmit thread while someone listens: the audio thread then wakes it with every block.
    std::atomic<bool> listened { false };
    WakeSignal dataReady;
    IPCStatusBroadcaster* const broadcaster;
    const StreamSettings settings;
    StreamThread thread;
};

extern template class IPCTransmitNode<float>;

// One id in 1..4294967295 from the system's random source.
std::uint32_t drawInstanceId();

} // namespace brisel
