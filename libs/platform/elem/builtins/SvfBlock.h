#pragma once
// Runs the trapezoidal state-variable filter over a block, every sample's coefficients its own, in
// passes that vectorise: the block is cut into groups of eight samples; each group's eight steps of
// the two integrator states are composed into one (a matrix and an offset), and each sample's output
// into a row over the state the group starts from; only the composed steps run one after another.
// The states carry over from call to call; the scratch that the passes share lives in the object, so
// that a call allocates nothing.

#include <array>
#include <cstddef>

namespace elem {

// The state-variable filters keep their cutoff within 20 Hz and just below Nyquist (the rate over
// 2.0001), and their Q within 0.25 and 20, as the published runtime does.
double svfDamping(double q);                             // 1 / Q, NaN read as the lowest Q
double svfWarpedAngle(double fc, double sampleRate);     // pi fc / sr, the cutoff kept
double svfWarpedGain(double fc, double sampleRate);      // tan of that angle, the integrators' gain

// One sample's coefficients for the prewarped gain g and the damping k: a1 = 1 / (1 + g (g + k)),
// a2 = g a1, a3 = g a2.
struct SvfCoefficients {
    double a1 = 1, a2 = 0, a3 = 0, k = 0;

    static SvfCoefficients of(double g, double k);
};

// The order of the "svf" node's mode names.
enum class SvfMode { lowpass, highpass, bandpass, notch, allpass };

class SvfBlock {
public:
    // n samples of x into out, with each sample's cutoff fc and Q q (held as svfWarpedAngle and
    // svfDamping say; q is read once when qSteady).
    void filterMoving(const float* fc, const float* q, bool qSteady, const float* x, float* out, std::size_t n,
                      SvfMode mode, double sampleRate);
    // n samples of x into out with the same coefficients for each.
    void filterSteady(const SvfCoefficients& c, const float* x, float* out, std::size_t n, SvfMode mode);
    void clear() { s1 = s2 = 0; }

    static constexpr std::size_t group = 8;                   // samples whose steps are composed into one
    static constexpr std::size_t chunk = 256;                 // samples of one pass
    static constexpr std::size_t groups = chunk / group;      // groups of one pass

    // Each sample's coefficients: single precision where they move (they are computed so), double
    // where they hold (a cutoff near 20 Hz at a high Q needs it).
    template <typename T>
    struct Coefficients {
        alignas(32) std::array<T, chunk> a1, a2, a3, k;
    };

    // The passes' arrays, each sample's in the slot the passes read it from (see SvfBlock.cpp).
    struct Scratch {
        alignas(32) std::array<float, chunk> x, fc, q;
        Coefficients<float> moving;
        Coefficients<double> steady;
        alignas(32) std::array<double, chunk> row1, row2, row0;  // output = row1 s1 + row2 s2 + row0
        alignas(32) std::array<double, groups> p11, p12, p21, p22, w1, w2;   // a group's composed step
        alignas(32) std::array<double, groups + 1> s1, s2;     // the state each group starts from
    };

private:
    double s1 = 0, s2 = 0;   // the integrator states (ic1, ic2)
    Scratch scratch;
    SvfCoefficients heldFor;        // what scratch.steady holds, for a pass of heldLength samples
    std::size_t heldLength = 0;
};

} // namespace elem
