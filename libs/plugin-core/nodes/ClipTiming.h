#pragma once
// The clip node's reckoning of tempo and positions: what a host tempo or a position that cannot be used
// counts as, and the thresholds of a tempo ramp and of drift.

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace brisel {

namespace rtclip {

// Host tempo that can divide: anything else (0, negative, not a number) counts as 120 BPM.
inline double usableTempo(double bpm) { return bpm > 0 && std::isfinite(bpm) ? bpm : 120.0; }

// A sample index from a position that may be negative, not a number or too large: 0 .. limit.
inline std::size_t sampleIndex(double position, std::size_t limit) {
    return position > 0 ? static_cast<std::size_t>(std::min(position, static_cast<double>(limit))) : 0;
}

// A tempo within this fraction of the last one is a step of a ramp, not a change of tempo.
inline constexpr double rampStep = 0.01;

// Playback that is this many samples off the host's position re-seeks.
inline constexpr double driftSamples = 16.0 - 1e-6;   // an exact 16 counts, whatever the rounding

} // namespace rtclip

} // namespace brisel
