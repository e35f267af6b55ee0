#pragma once
// Filters, every coefficient a signal. "pole" (p, x): y = x + p·y[n-1]. "env" (attack pole, release
// pole, x): envelope follower of |x|. "mm1p" {"mode": "lowpass"|"highpass"|"allpass"} (g, x): one-pole
// filter whose g is what "prewarp" outputs, held within [0, 0.9999] (the allpass is the low-pass less
// the high-pass). "prewarp" (fc): tan(π·fc/sr), the integrator gain of a
// trapezoidal filter at fc. "svf" {"mode":
// "lowpass"|"highpass"|"bandpass"|"notch"|"allpass"} (fc, q, x) and "svfshelf" {"mode":
// "lowshelf"|"highshelf"|"peak"} (fc, q, gain dB, x): state-variable filters (trapezoidal integration).
// "biquad" (b0, b1, b2, a1, a2, x): transposed direct form II.

#include "elem/GraphNode.h"

namespace elem {

template <typename FloatType>
void registerFilterNodes(const NodeTypeRegistrar<FloatType>& add);

} // namespace elem
