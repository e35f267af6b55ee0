#pragma once
// Tells when a connection's audio reaches the present. A transmitter that was not heard keeps what it
// could not send and sends it back to back once a receiver connects: audio up to its whole ring old.
// Frames sent back to back are that backlog; the first frame sent at least half its own length after
// the one before is the present, and every frame from there on is played. The send times are the
// sender's steady clock, so a receive thread that reads late does not count as a gap.

#include <cmath>
#include <cstdint>
#include <optional>

namespace brisel {

class BacklogFilter {
public:
    explicit BacklogFilter(double sampleRate) : rate(sampleRate) {}

    // Whether the frame, sent at this time (seconds) with this many frames, is to be played.
    bool live(double sentAt, std::uint32_t frames) {
        if (present)
            return true;
        present = previous && std::isfinite(sentAt) && sentAt - *previous >= 0.5 * frames / rate;
        previous = sentAt;
        return present;
    }

    // The connection's next frames are a new run's: a transmitter that started again on its port sends
    // the backlog of its new run first.
    void restart() {
        previous.reset();
        present = false;
    }

private:
    double rate;
    std::optional<double> previous;
    bool present = false;
};

} // namespace brisel
