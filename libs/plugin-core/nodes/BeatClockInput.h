#pragma once
// Beat positions reach the nodes as single-precision signals: after about an hour at 120 BPM one step of
// a float spans more than 16 samples, more than the nodes' drift and jump thresholds. A node keeps its
// own position in double: it advances it by what it renders and takes the input's value only where the
// input differs from it by more than the input's own precision.

#include <cmath>
#include <limits>

namespace brisel {

class BeatClockInput {
public:
    // Audio thread, once per block: the position to use for this block's first sample.
    double read(float input) {
        const double value = input;
        if (known && std::isfinite(value)) {
            const float magnitude = std::abs(input);
            const double precision = double(std::nextafter(magnitude, std::numeric_limits<float>::infinity()) - magnitude);
            if (std::abs(value - expected) <= precision)
                return expected;
        }
        known = std::isfinite(value);
        expected = value;
        return value;
    }

    // What the block rendered, in beats: the position expected at the next block's first sample.
    void advance(double beats) {
        if (std::isfinite(beats))
            expected += beats;
    }

private:
    double expected = 0;
    bool known = false;
};

} // namespace brisel
