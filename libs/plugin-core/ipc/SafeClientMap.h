#pragma once
// The receive node's table of transmitters, shared with the audio thread as copy-on-write versions:
// the receive thread changes a copy and publishes it through two hand-over queues (one for the audio
// thread, one for the status report); a published version is never changed afterwards, except the
// time a client was last heard of, which only the receive thread reads. Every version stays alive in a
// pool on the receive thread, so the audio thread never frees one.

#include "HandOverQueue.h"
#include "KeepAlivePool.h"
#include "JitterBuffer.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace brisel {

template <typename FloatType>
class SafeClientMap {
public:
    using Clock = std::chrono::steady_clock;

    struct ClientInfo {
        std::string name;
        std::shared_ptr<JitterBuffer<FloatType>> ring;
        Clock::time_point lastSeen;
    };
    using ClientMap = std::unordered_map<std::uint64_t, ClientInfo>;

    SafeClientMap() : current(pool.acquire()), audioSnapshot(pool.acquire()), statusSnapshot(pool.acquire()) {}

    // Receive thread. True when the map changed: a new client (with a ring of the shape) or a new name
    // for a known one, which keeps its ring. A known name only refreshes the client's time.
    bool addOrUpdate(std::uint64_t instanceId, const std::string& name, const typename JitterBuffer<FloatType>::Shape& shape,
                     Clock::time_point now = Clock::now()) {
        if (const auto found = current->find(instanceId); found != current->end()) {
            found->second.lastSeen = now;
            if (found->second.name == name)
                return false;
            ClientMap copy = *current;
            copy[instanceId].name = name;
            install(std::move(copy));
            return true;
        }
        ClientMap copy = *current;
        copy.emplace(instanceId, ClientInfo { name, std::make_shared<JitterBuffer<FloatType>>(shape), now });
        install(std::move(copy));
        return true;
    }

    // Receive thread: a known client gets a new, empty ring of the shape and keeps its name; what its
    // old ring held is dropped. False when the client is not known.
    bool replaceRing(std::uint64_t instanceId, const typename JitterBuffer<FloatType>::Shape& shape) {
        if (current->count(instanceId) == 0)
            return false;
        ClientMap copy = *current;
        copy[instanceId].ring = std::make_shared<JitterBuffer<FloatType>>(shape);
        install(std::move(copy));
        return true;
    }

    // Receive thread. True when the client was known.
    bool remove(std::uint64_t instanceId) {
        if (current->count(instanceId) == 0)
            return false;
        ClientMap copy = *current;
        copy.erase(instanceId);
        install(std::move(copy));
        return true;
    }

    // Receive thread. True when a client last heard of before the cutoff was removed.
    bool removeStale(Clock::time_point cutoff) {
        ClientMap copy;
        bool removed = false;
        for (const auto& [id, client] : *current) {
            if (client.lastSeen < cutoff)
                removed = true;
            else
                copy.emplace(id, client);
        }
        if (removed)
            install(std::move(copy));
        return removed;
    }

    // Receive thread: its own version.
    const ClientMap& clients() const { return *current; }

    // Audio thread: the newest version published to it.
    const std::shared_ptr<ClientMap>& takeAudioSnapshot() {
        audioQueue.drainInto(audioSnapshot);
        return audioSnapshot;
    }

    // Receive thread: the newest version published to the status report.
    const ClientMap& takeStatusSnapshot() {
        statusQueue.drainInto(statusSnapshot);
        return *statusSnapshot;
    }

private:
    void install(ClientMap&& copy) {
        current = pool.acquire(std::move(copy));
        publish(current);
    }

    // A full queue drops its copy; the next version reaches that side.
    void publish(const std::shared_ptr<ClientMap>& version) {
        (void) audioQueue.push(version);
        (void) statusQueue.push(version);
    }

    KeepAlivePool<ClientMap> pool;
    HandOverQueue<std::shared_ptr<ClientMap>> audioQueue;
    HandOverQueue<std::shared_ptr<ClientMap>> statusQueue;
    std::shared_ptr<ClientMap> current;          // receive thread
    std::shared_ptr<ClientMap> audioSnapshot;    // audio thread
    std::shared_ptr<ClientMap> statusSnapshot;   // receive thread
};

} // namespace brisel
