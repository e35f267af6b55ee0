#pragma once
// Carries connection status from the stream threads of every transmit and receive node to the
// processor's 16 ms pump, which hands it to the page. Any number of producers, serialised by a spin
// flag; one consumer, the pump, which takes no lock. Holds 64 events; a push into a full queue is
// refused and the event dropped. The processor owns one and outlives every node that points at it.

#include <elem/Value.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace brisel {

struct StatusEvent {
    std::string type;
    elem::js::Value event;
};

class IPCStatusBroadcaster {
public:
    static constexpr std::uint32_t capacity = 64;

    // Any stream thread. False when 64 events wait (the event is dropped).
    bool push(StatusEvent&& event);

    // The pump only. False when empty.
    bool pop(StatusEvent& event);

private:
    static std::uint32_t next(std::uint32_t index) { return index == capacity ? 0 : index + 1; }

    std::array<StatusEvent, capacity + 1> slots;
    std::atomic<std::uint32_t> readIndex { 0 };
    std::atomic<std::uint32_t> writeIndex { 0 };
    std::atomic<bool> producerFlag { false };
};

} // namespace brisel
