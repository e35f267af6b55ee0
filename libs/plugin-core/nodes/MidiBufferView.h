#pragma once
// One host block's short MIDI messages, walked one sub-block at a time with positions re-based to the
// sub-block. Allocates nothing: it views events the audio thread already holds, sorted by position.

#include <cstdint>
#include <iterator>
#include <span>

namespace brisel {

struct MidiEvent {
    std::uint8_t data[3] {};
    std::int32_t samplePosition = 0;
};

class MidiBufferView {
public:
    class Iterator {
    public:
        Iterator(const MidiEvent* current, const MidiEvent* end, std::int32_t blockEnd, std::int32_t blockStart)
            : current(current), end(end), blockEnd(blockEnd), blockStart(blockStart) {}

        MidiEvent operator*() const {
            MidiEvent event = *current;
            event.samplePosition -= blockStart;
            return event;
        }
        Iterator& operator++() {
            ++current;
            return *this;
        }
        Iterator operator++(int) {
            auto before = *this;
            ++current;
            return before;
        }
        bool operator==(std::default_sentinel_t) const { return current == end || current->samplePosition >= blockEnd; }

    private:
        const MidiEvent* current;
        const MidiEvent* end;
        std::int32_t blockEnd;
        std::int32_t blockStart;
    };

    MidiBufferView() = default;
    explicit MidiBufferView(std::span<const MidiEvent> events)
        : current(events.data()), last(events.data() + events.size()) {}

    // Moves on to the next sub-block of n samples, skipping events of earlier sub-blocks.
    void nextBlock(int numSamples) {
        blockStart = blockEnd;
        while (current != last && current->samplePosition < blockStart)
            ++current;
        blockEnd = blockStart + numSamples;
    }

    Iterator begin() const { return { current, last, blockEnd, blockStart }; }
    std::default_sentinel_t end() const { return {}; }

private:
    const MidiEvent* current = nullptr;
    const MidiEvent* last = nullptr;   // past the last event
    std::int32_t blockEnd = 0;
    std::int32_t blockStart = 0;
};

} // namespace brisel
