#pragma once
// Branch-free forms of sin, cos, tan, tanh and exp for the nodes' inner loops: a loop over them
// vectorises, where a loop over the C library's calls runs one call per sample. Each holds only on a
// bounded range (see its comment); a caller checks the range and falls back to the C library outside it.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace elem::fastmath {

// The largest |x| for which sinBounded and cosBounded keep their accuracy.
inline constexpr float trigBound = 65536.0f;

// sin(x + quarters pi/2), with x reduced to r = x - k pi/2 for the integer k nearest to x 2/pi: the
// sine or the cosine of r (|r| <= pi/4), whichever k + quarters selects, signed by it. Where the exact
// value is within half a unit of 1 the cosine's series rounds to exactly 1. The float nearest k pi/2,
// for k from -4 to 4 other than 0 (the quarter periods of one turn either way), reads as k times the
// double nearest pi/2, as a runtime in double precision holds it: sin of the float nearest pi gives
// 1.2e-16, the sine of the double nearest pi, where the float's exact sine is -8.7e-8 (so that floor,
// ceil and signs of a sine at its half period match that runtime's).
inline float sinOfReduced(float x, std::uint32_t quarters) {
    // k is left in the low mantissa bits of `shifted`.
    constexpr float shifter = 12582912.0f;   // 1.5 * 2^23
    const float shifted = x * 0.636619772367581343f + shifter;
    const float k = shifted - shifter;
    // r = x - k pi/2 in three parts (the first part's product with k is exact over the range).
    float r = x - k * 1.5703125f;
    r -= k * 4.837512969970703125e-4f;
    r -= k * 7.549789948768648e-8f;
    const float r2 = r * r;
    float s = -1.9515295891e-4f;
    s = s * r2 + 8.3321608736e-3f;
    s = s * r2 - 1.6666654611e-1f;
    s = r + r * r2 * s;
    const float halfUnit = std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) & 0x7f800000u) * 5.9604644775390625e-8f;
    // (Below half a unit rather than at most, so that 0, where both are 0, keeps its sign.)
    const bool quarterPeriod = std::abs(r) < halfUnit && std::abs(k) <= 4.0f;
    s = quarterPeriod ? k * -6.123233995736766e-17f : s;   // k (double(pi/2) - pi/2)
    float c = 2.443315711809948e-5f;
    c = c * r2 - 1.388731625493765e-3f;
    c = c * r2 + 4.166664568298827e-2f;
    c = 1.0f - 0.5f * r2 + r2 * r2 * c;
    const std::uint32_t quadrant = std::bit_cast<std::uint32_t>(shifted) + quarters;
    const float y = (quadrant & 1) ? c : s;
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(y) ^ ((quadrant & 2) << 30));
}

// sin(x) for |x| <= trigBound, within 1e-7 of the exact value below 10,000 (1e-6 up to the bound)
// but for the floats nearest the quarter periods of one turn, where it gives exactly 1 and -1, and the
// double runtime's values within 1e-15 of 0.
inline float sinBounded(float x) {
    return sinOfReduced(x, 0);
}

// cos(x) for |x| <= trigBound, with the same accuracy.
inline float cosBounded(float x) {
    return sinOfReduced(x, 1);
}

// The smallest y for which expBounded keeps its accuracy (its results stay normal floats).
inline constexpr float expLowest = -87.0f;

// e^y for y within [expLowest, 88], within 2 units in the last place: 2^n e^f with
// f = y - n ln 2 in two parts, |f| <= ln 2 / 2, and e^f a series; n is left in the low mantissa bits
// of `shifted`.
inline float expBounded(float y) {
    constexpr float shifter = 12582912.0f;   // 1.5 * 2^23
    const float shifted = y * 1.44269504088896341f + shifter;
    const float n = shifted - shifter;
    float f = y - n * 0.693359375f;
    f -= n * -2.12194440e-4f;
    float e = 1.9875691500e-4f;
    e = e * f + 1.3981999507e-3f;
    e = e * f + 8.3334519073e-3f;
    e = e * f + 4.1665795894e-2f;
    e = e * f + 1.6666665459e-1f;
    e = e * f + 5.0000001201e-1f;
    e = e * f * f + f + 1.0f;
    return e * std::bit_cast<float>((std::bit_cast<std::uint32_t>(shifted) - std::bit_cast<std::uint32_t>(shifter) + 127u) << 23);
}

// tanh(x) for any finite x, within 1.5e-7 of the exact value: the odd series below |x| = 0.625 (exact
// for small x), 1 - 2 / (e^2|x| + 1) above; past 9.1 it is 1.
inline float tanhFinite(float x) {
    const float a = std::min(std::abs(x), 9.1f);
    const float z = a * a;
    float p = -5.70498872745e-3f;
    p = p * z + 2.06390887954e-2f;
    p = p * z - 5.37397155531e-2f;
    p = p * z + 1.33314422036e-1f;
    p = p * z - 3.33332819422e-1f;
    const float series = a + a * z * p;
    const float t = a < 0.625f ? series : 1.0f - 2.0f / (expBounded(2.0f * a) + 1.0f);
    return std::copysign(t, x);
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

// sin(x) for x within [-pi/2, pi/2] in single precision: the series to x^11, within 1.7e-7 of the exact
// value, and within 1.7e-7 of it relatively.
inline float sinQuadrantFloat(float x) {
    const float x2 = x * x;
    float p = -2.50521084e-8f;
    p = p * x2 + 2.75573192e-6f;
    p = p * x2 - 1.98412698e-4f;
    p = p * x2 + 8.33333333e-3f;
    p = p * x2 - 1.66666667e-1f;
    return x + x * x2 * p;
}

// tan(x) for x within [0, pi/2), relative error below 1e-9: sin over cos, with cos taken as the sine
// of the distance to pi/2 so that it keeps its precision where it is small.
inline double tanQuadrant(double x) {
    return sinQuadrant(x) / sinQuadrant(1.57079632679489662 - x);
}

} // namespace elem::fastmath
