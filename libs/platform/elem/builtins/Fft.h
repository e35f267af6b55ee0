#pragma once
// The discrete Fourier transform the built-in nodes share: in place, iterative, radix 2 (sizes are
// powers of two). The inverse is the forward transform of the conjugate, conjugated and scaled by 1/n.

#include <complex>
#include <cstddef>
#include <numbers>
#include <utility>
#include <vector>

namespace elem::builtin {

// In-place iterative radix-2 transform; twiddles are computed once per size.
class Fft {
public:
    void transform(std::vector<std::complex<double>>& x) {
        const std::size_t n = x.size();
        if (twiddles.size() != n / 2) {
            twiddles.resize(n / 2);
            for (std::size_t k = 0; k < n / 2; ++k)
                twiddles[k] = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n));
        }
        for (std::size_t i = 1, j = 0; i < n; ++i) {
            std::size_t bit = n >> 1;
            for (; j & bit; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
                std::swap(x[i], x[j]);
        }
        for (std::size_t len = 2; len <= n; len <<= 1) {
            const std::size_t step = n / len;
            for (std::size_t i = 0; i < n; i += len) {
                for (std::size_t k = 0; k < len / 2; ++k) {
                    const auto t = twiddles[k * step] * x[i + k + len / 2];
                    x[i + k + len / 2] = x[i + k] - t;
                    x[i + k] += t;
                }
            }
        }
    }

private:
    std::vector<std::complex<double>> twiddles;
};

} // namespace elem::builtin
