#pragma once
// A block of phases that advance by a steady step, computed without waiting on each sum: the same
// values, bit for bit, as adding the step sample by sample and wrapping into [0, 1) by subtracting the
// floor.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace elem::builtin {

// Writes the phase before each of n samples to `phases` (rounded to its type) and answers the phase
// after them. (Always inlined, so that a caller's vector clone stores its phases as wide as it reads
// them back.)
//
// While a phase and the next one lie in the same binade [low, 2 low), each sum rounds to that binade's
// grid u = low 2^-52, and a phase on the grid plus the step rounds to the phase plus the step rounded
// to the grid, d, unless the step lies exactly halfway between two grid points (rounding to even then
// depends on the phase). So such a run is phase + k d, where k d and the sum are exact (k d / u is a
// whole number below 2^52), and the samples of a run do not depend on each other. Other samples (a
// binade's last, the wrap, a negative step) take the sum one by one.
template <typename Phase>
[[gnu::always_inline]] inline double advancePhases(double phase, double step, Phase* phases, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        if (step > 0 && phase >= 0x1p-1000 && phase < 1.0) {
            const double low = std::bit_cast<double>(std::bit_cast<std::uint64_t>(phase) & 0x7ff0000000000000u);
            const double top = 2 * low, grid = low * 0x1p-52;
            const double next = phase + step;
            const double d = next - phase;
            if (next < top && std::abs(step - d) != 0.5 * grid) {
                // The samples of the run: the largest c with phase + c d < top, at most what is left.
                std::size_t c = n - i;
                if (phase + static_cast<double>(c) * d >= top) {
                    c = static_cast<std::size_t>((top - phase) / d);
                    while (phase + static_cast<double>(c) * d >= top)
                        --c;
                    while (phase + static_cast<double>(c + 1) * d < top)
                        ++c;
                }
                // (A 32-bit count, which vector code converts to double.)
                Phase* out = phases + i;
                const auto count = static_cast<std::int32_t>(std::min<std::size_t>(c, INT32_MAX));
                for (std::int32_t k = 0; k < count; ++k)
                    out[k] = static_cast<Phase>(phase + static_cast<double>(k) * d);
                c = static_cast<std::size_t>(count);
                phase += static_cast<double>(c) * d;
                i += c;
                continue;
            }
        }
        phases[i++] = static_cast<Phase>(phase);
        phase += step;
        if (phase >= 1.0 || phase < 0.0)
            phase -= std::floor(phase);
    }
    return phase;
}

} // namespace elem::builtin
