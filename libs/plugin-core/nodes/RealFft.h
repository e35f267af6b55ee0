#pragma once
// The forward DFT of N real samples, unnormalised, X[k] = sum x[n] e^(-2 pi i k n / N), packed into
// N/2 + 1 complex entries: entry 0 holds X[0] as its real part and X[N/2] as its imaginary part,
// entries 1 … N/2 − 1 hold X[k], entry N/2 is 0. Backed by FFTW in single precision; the plan is made
// once at construction (allocates; never on the audio thread), and transforms allocate nothing.

#include <complex>
#include <cstddef>
#include <memory>

namespace brisel {

class RealFft {
public:
    // size: a power of two of at least 4.
    explicit RealFft(std::size_t size);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    std::size_t size() const { return n; }

    // input: size() samples (left unchanged); spectrum: size() / 2 + 1 entries.
    void forward(const float* input, std::complex<float>* spectrum);

private:
    struct Plan;
    std::size_t n;
    std::unique_ptr<Plan> plan;
};

} // namespace brisel
