#pragma once
// Branch-free forms of sin, cos and tan for the nodes' inner loops: a loop over them vectorises, where
// a loop over the C library's calls runs one call per sample. Each holds only on a bounded range (see
// its comment); a caller checks the range and falls back to the C library outside it.

#include <bit>
#include <cstdint>

namespace elem::fastmath {

// The largest |x| for which sinBounded and cosBounded keep their accuracy.
inline constexpr float trigBound = 65536.0f;

// (-1)^k sin(x - (k - shift) pi) for the integer k nearest to x / pi + shift: sin(x) with shift 0,
// cos(x) with shift 1/2.
inline float sinOfReduced(float x, float shift) {
    // k is left in the low mantissa bits of `shifted`.
    constexpr float shifter = 12582912.0f;   // 1.5 * 2^23
    const float shifted = (x * 0.318309886183790672f + shift) + shifter;
    const float m = (shifted - shifter) - shift;
    // r = x - m pi in three parts (the first part's product with m is exact over the range).
    float r = x - m * 3.140625f;
    r -= m * 9.67502593994140625e-4f;
    r -= m * 1.509957990978376432e-7f;
    // r lies within [-pi/2, pi/2], where the series to r^11 is exact to 6e-8.
    const float r2 = r * r;
    float p = -2.50521083854417188e-8f;
    p = p * r2 + 2.75573192239858907e-6f;
    p = p * r2 - 1.98412698412698413e-4f;
    p = p * r2 + 8.33333333333333333e-3f;
    p = p * r2 - 1.66666666666666667e-1f;
    const float s = r + r * r2 * p;
    const std::uint32_t sign = std::bit_cast<std::uint32_t>(shifted) << 31;
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(s) ^ sign);
}

// sin(x) for |x| <= trigBound, within 1e-6 of the exact value (2e-7 for |x| below 10,000).
inline float sinBounded(float x) {
    return sinOfReduced(x, 0.0f);
}

// cos(x) for |x| <= trigBound, within 1e-6 of the exact value (2e-7 for |x| below 10,000).
inline float cosBounded(float x) {
    return sinOfReduced(x, 0.5f);
}

// sin(x) for x within [-pi/2, pi/2] in double precision: the series to x^17, exact to 1e-13 there.
inline double sinQuadrant(double x) {
    const double x2 = x * x;
    double p = 2.81145725434552076e-15;
    p = p * x2 - 7.64716373181981648e-13;
    p = p * x2 + 1.60590438368216146e-10;
    p = p * x2 - 2.50521083854417188e-8;
    p = p * x2 + 2.75573192239858907e-6;
    p = p * x2 - 1.98412698412698413e-4;
    p = p * x2 + 8.33333333333333333e-3;
    p = p * x2 - 1.66666666666666667e-1;
    return x + x * x2 * p;
}

// tan(x) for x within [0, pi/2), relative error below 1e-9: sin over cos, with cos taken as the sine
// of the distance to pi/2 so that it keeps its precision where it is small.
inline double tanQuadrant(double x) {
    return sinQuadrant(x) / sinQuadrant(1.57079632679489662 - x);
}

} // namespace elem::fastmath
