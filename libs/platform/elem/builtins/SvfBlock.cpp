#include "elem/builtins/SvfBlock.h"

#include "elem/builtins/FastMath.h"
#include "elem/builtins/NodeHelpers.h"
#include "elem/builtins/VectorClones.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace elem {

namespace {

// (Inline, so that the passes that read it vectorise.)
inline double dampingOf(double q) {
    return 1.0 / builtin::clampedSignal(q, 0.25, 20.0);
}

} // namespace

double svfDamping(double q) {
    return dampingOf(q);
}

double svfWarpedAngle(double fc, double sampleRate) {
    const double kept = std::min(std::max(fc, 20.0), sampleRate / 2.0001);
    return std::numbers::pi * kept / sampleRate;
}

double svfWarpedGain(double fc, double sampleRate) {
    return fastmath::tanQuadrant(svfWarpedAngle(fc, sampleRate));
}

SvfCoefficients SvfCoefficients::of(double g, double k) {
    SvfCoefficients c;
    c.a1 = 1.0 / (1.0 + g * (g + k));
    c.a2 = g * c.a1;
    c.a3 = g * c.a2;
    c.k = k;
    return c;
}

namespace {

using Scratch = SvfBlock::Scratch;
constexpr std::size_t group = SvfBlock::group, tile = group * group;

// Samples are held by tiles of eight groups: sample p of group j of a tile at [p * 8 + j] of the tile,
// so that a pass over the tile's groups reads each step p from a run of eight.
std::size_t slotOf(std::size_t i) {
    return i / tile * tile + i % group * group + i % tile / group;
}

std::size_t tilesOf(std::size_t len) {
    return (len + tile - 1) / tile;
}

// The len samples of in to their slots in out; the rest of the last tile reads `pad`.
template <typename T>
[[gnu::always_inline]] inline void deinterleave(const float* __restrict in, std::size_t len, T pad, T* __restrict out) {
    const std::size_t whole = len / tile;
    for (std::size_t t = 0; t < whole; ++t)
        for (std::size_t j = 0; j < group; ++j)
            for (std::size_t p = 0; p < group; ++p)
                out[t * tile + p * group + j] = in[t * tile + j * group + p];
    for (std::size_t i = whole * tile; i < tilesOf(len) * tile; ++i)
        out[slotOf(i)] = i < len ? static_cast<T>(in[i]) : pad;
}

// Each sample's coefficients from its cutoff and damping, in single precision (each within 6e-7 of
// its value, relatively): with g = sin/cos of the warped angle, 1 / (1 + g (g + k)) = cos^2 / (cos^2 +
// sin (sin + k cos)). The cosine is the sine of the angle's distance to pi/2, taken from the cutoff's
// distance to half the rate, so that it keeps its precision near Nyquist.
[[gnu::always_inline]] inline void tune(const float* __restrict fc, const float* __restrict k, std::size_t n, double sampleRate,
                                        float* __restrict a1, float* __restrict a2, float* __restrict a3) {
    const double highest = sampleRate / 2.0001, perRate = std::numbers::pi / sampleRate;
    const float perRateF = static_cast<float>(perRate), halfRate = static_cast<float>(sampleRate / 2);
    const float highestAngle = static_cast<float>(highest * perRate);
    const float lowestComplement = static_cast<float>(std::numbers::pi / 2 - highest * perRate);
    for (std::size_t i = 0; i < n; ++i) {
        const float kept = std::min(std::max(fc[i], 20.0f), halfRate);
        const float sine = fastmath::sinQuadrantFloat(std::min(kept * perRateF, highestAngle));
        const float cosine = fastmath::sinQuadrantFloat(std::max((halfRate - kept) * perRateF, lowestComplement));
        const float scale = 1.0f / (cosine * cosine + sine * (sine + k[i] * cosine));
        a1[i] = cosine * cosine * scale;
        a2[i] = sine * cosine * scale;
        a3[i] = sine * sine * scale;
    }
}

// The samples of the last tile past len step nowhere: a1 = 1, a2 = a3 = 0 and x = 0 leave the states
// as they are.
template <typename T>
void padLastTile(SvfBlock::Coefficients<T>& c, std::size_t len) {
    for (std::size_t i = len; i < tilesOf(len) * tile; ++i) {
        const std::size_t at = slotOf(i);
        c.a1[at] = 1;
        c.a2[at] = c.a3[at] = c.k[at] = 0;
    }
}

ELEM_WIDE_VECTOR_CLONES void tuneMoving(Scratch& s, const float* fc, const float* q, bool qSteady, std::size_t len,
                                   double sampleRate) {
    deinterleave(fc, len, 20.0f, s.fc.data());
    if (!qSteady)
        deinterleave(q, len, 1.0f, s.q.data());
    const std::size_t n = tilesOf(len) * tile;
    auto& c = s.moving;
    if (qSteady)
        std::fill_n(c.k.begin(), n, static_cast<float>(svfDamping(q[0])));
    else
        for (std::size_t i = 0; i < n; ++i)
            c.k[i] = static_cast<float>(dampingOf(s.q[i]));
    tune(s.fc.data(), c.k.data(), n, sampleRate, c.a1.data(), c.a2.data(), c.a3.data());
    padLastTile(c, len);
}

// A sample's output as a row over its states (s1, s2) and its input, from band = a1 s1 + a2 (x - s2)
// and low = s2 + a2 s1 + a3 (x - s2).
struct Row {
    double r1, r2, r0;
};
struct Lowpass {
    static Row of(double a1, double a2, double a3, double) { (void)a1; return {a2, 1 - a3, a3}; }
};
struct Highpass {   // x - k band - low
    static Row of(double a1, double a2, double a3, double k) { return {-k * a1 - a2, k * a2 - (1 - a3), 1 - k * a2 - a3}; }
};
struct Bandpass {
    static Row of(double a1, double a2, double, double) { return {a1, -a2, a2}; }
};
struct Notch {   // x - k band
    static Row of(double a1, double a2, double, double k) { return {-k * a1, k * a2, 1 - k * a2}; }
};
struct Allpass {   // x - 2 k band
    static Row of(double a1, double a2, double, double k) { return {-2 * k * a1, 2 * k * a2, 1 - 2 * k * a2}; }
};

// Each group's eight steps s' = A s + b x, A = [[2 a1 - 1, -2 a2], [2 a2, 1 - 2 a3]] and b = (2 a2, 2 a3)
// (the sums of the per-sample tick), composed into s_end = P s + w, and each sample's output as a row
// over the state s the group starts from: the states before sample p are T s + u, T and u the steps
// before it composed.
template <typename Form, typename T>
[[gnu::always_inline]] inline void compose(const T* __restrict a1f, const T* __restrict a2f, const T* __restrict a3f,
                                           const T* __restrict kf, const float* __restrict x, std::size_t tiles,
                                           double* __restrict row1, double* __restrict row2, double* __restrict row0,
                                           double* __restrict p11, double* __restrict p12, double* __restrict p21,
                                           double* __restrict p22, double* __restrict w1, double* __restrict w2) {
    for (std::size_t t = 0; t < tiles; ++t)
    for (std::size_t j = 0; j < group; ++j) {
        const std::size_t g = t * group + j;
        double t11 = 1, t12 = 0, t21 = 0, t22 = 1, u1 = 0, u2 = 0;
#pragma GCC unroll 8
        for (std::size_t p = 0; p < group; ++p) {
            const std::size_t i = t * tile + p * group + j;
            const double xi = x[i], a1 = a1f[i], a2 = a2f[i], a3 = a3f[i];
            const Row r = Form::of(a1, a2, a3, kf[i]);
            row1[i] = r.r1 * t11 + r.r2 * t21;
            row2[i] = r.r1 * t12 + r.r2 * t22;
            row0[i] = r.r1 * u1 + r.r2 * u2 + r.r0 * xi;
            const double e11 = 2 * a1 - 1, e21 = 2 * a2, e22 = 1 - 2 * a3;
            const double n11 = e11 * t11 - e21 * t21, n12 = e11 * t12 - e21 * t22;
            const double n21 = e21 * t11 + e22 * t21, n22 = e21 * t12 + e22 * t22;
            const double v1 = e11 * u1 + e21 * (xi - u2);
            const double v2 = e21 * u1 + e22 * u2 + 2 * a3 * xi;
            t11 = n11, t12 = n12, t21 = n21, t22 = n22, u1 = v1, u2 = v2;
        }
        p11[g] = t11, p12[g] = t12, p21[g] = t21, p22[g] = t22, w1[g] = u1, w2[g] = u2;
    }
}

template <typename Form, typename T>
[[gnu::always_inline]] inline void composeInto(Scratch& s, const SvfBlock::Coefficients<T>& c, std::size_t tiles) {
    compose<Form>(c.a1.data(), c.a2.data(), c.a3.data(), c.k.data(), s.x.data(), tiles, s.row1.data(), s.row2.data(),
                  s.row0.data(), s.p11.data(), s.p12.data(), s.p21.data(), s.p22.data(), s.w1.data(), s.w2.data());
}

// The composed steps one after another: the state each group starts from.
[[gnu::always_inline]] inline void chain(const double* __restrict p11, const double* __restrict p12, const double* __restrict p21,
                                         const double* __restrict p22, const double* __restrict w1, const double* __restrict w2,
                                         std::size_t groups, double* __restrict s1, double* __restrict s2) {
    double a = s1[0], b = s2[0];
    for (std::size_t j = 0; j < groups; ++j) {
        const double na = p11[j] * a + (p12[j] * b + w1[j]);
        const double nb = p22[j] * b + (p21[j] * a + w2[j]);
        a = na, b = nb;
        s1[j + 1] = a, s2[j + 1] = b;
    }
}

// The outputs of the len samples from the rows and the states their groups start from.
[[gnu::always_inline]] inline void outputs(const double* __restrict row1, const double* __restrict row2,
                                           const double* __restrict row0, const double* __restrict s1,
                                           const double* __restrict s2, std::size_t len, float* __restrict out) {
    const std::size_t whole = len / tile;
    for (std::size_t t = 0; t < whole; ++t)
        for (std::size_t j = 0; j < group; ++j)
#pragma GCC unroll 8
            for (std::size_t p = 0; p < group; ++p) {
                const std::size_t i = t * tile + p * group + j, g = t * group + j;
                out[t * tile + j * group + p] = static_cast<float>(row1[i] * s1[g] + row2[i] * s2[g] + row0[i]);
            }
    for (std::size_t n = whole * tile; n < len; ++n) {
        const std::size_t i = slotOf(n), g = n / group;
        out[n] = static_cast<float>(row1[i] * s1[g] + row2[i] * s2[g] + row0[i]);
    }
}

// The len samples of x into out with the coefficients c (of the same scratch).
template <typename T>
ELEM_WIDE_VECTOR_CLONES void run(Scratch& s, const SvfBlock::Coefficients<T>& c, const float* x, float* out, std::size_t len,
                            SvfMode mode, double& state1, double& state2) {
    const std::size_t tiles = tilesOf(len), groups = tiles * group;
    deinterleave(x, len, 0.0f, s.x.data());
    switch (mode) {
    case SvfMode::highpass: composeInto<Highpass>(s, c, tiles); break;
    case SvfMode::bandpass: composeInto<Bandpass>(s, c, tiles); break;
    case SvfMode::notch: composeInto<Notch>(s, c, tiles); break;
    case SvfMode::allpass: composeInto<Allpass>(s, c, tiles); break;
    default: composeInto<Lowpass>(s, c, tiles); break;
    }
    s.s1[0] = state1;
    s.s2[0] = state2;
    chain(s.p11.data(), s.p12.data(), s.p21.data(), s.p22.data(), s.w1.data(), s.w2.data(), groups, s.s1.data(), s.s2.data());
    outputs(s.row1.data(), s.row2.data(), s.row0.data(), s.s1.data(), s.s2.data(), len, out);
    state1 = s.s1[groups];
    state2 = s.s2[groups];
}

} // namespace

void SvfBlock::filterMoving(const float* fc, const float* q, bool qSteady, const float* x, float* out, std::size_t n,
                            SvfMode mode, double sampleRate) {
    for (std::size_t start = 0; start < n; start += chunk) {
        const std::size_t len = std::min(chunk, n - start);
        tuneMoving(scratch, fc + start, q + start, qSteady, len, sampleRate);
        run(scratch, scratch.moving, x + start, out + start, len, mode, s1, s2);
    }
}

void SvfBlock::filterSteady(const SvfCoefficients& c, const float* x, float* out, std::size_t n, SvfMode mode) {
    for (std::size_t start = 0; start < n; start += chunk) {
        const std::size_t len = std::min(chunk, n - start), used = tilesOf(len) * tile;
        auto& held = scratch.steady;
        if (len != heldLength || c.a1 != heldFor.a1 || c.a2 != heldFor.a2 || c.a3 != heldFor.a3 || c.k != heldFor.k) {
            std::fill_n(held.a1.begin(), used, c.a1);
            std::fill_n(held.a2.begin(), used, c.a2);
            std::fill_n(held.a3.begin(), used, c.a3);
            std::fill_n(held.k.begin(), used, c.k);
            padLastTile(held, len);
            heldFor = c;
            heldLength = len;
        }
        run(scratch, held, x + start, out + start, len, mode, s1, s2);
    }
}

} // namespace elem
