#include "RealFft.h"

#include <fftw3.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace brisel {

namespace {

// FFTW's planner is one per process and not thread-safe; its transforms are. Every plan is made and
// destroyed under this lock (nodes of several runtimes plan on their own property threads).
std::mutex& plannerMutex() {
    static std::mutex mutex;
    return mutex;
}

struct FftwFree {
    void operator()(void* p) const { fftwf_free(p); }
};

} // namespace

struct RealFft::Plan {
    std::unique_ptr<float, FftwFree> input;
    std::unique_ptr<fftwf_complex, FftwFree> output;
    fftwf_plan plan = nullptr;
};

RealFft::RealFft(std::size_t size) : n(size), plan(std::make_unique<Plan>()) {
    if (size < 4 || (size & (size - 1)) != 0)
        throw std::invalid_argument("the transform's size must be a power of two of at least 4");
    plan->input.reset(fftwf_alloc_real(n));
    plan->output.reset(fftwf_alloc_complex(n / 2 + 1));
    if (!plan->input || !plan->output)
        throw std::bad_alloc();
    std::lock_guard lock(plannerMutex());
    plan->plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), plan->input.get(), plan->output.get(), FFTW_ESTIMATE);
    if (plan->plan == nullptr)
        throw std::runtime_error("FFTW made no plan for the transform");
}

RealFft::~RealFft() {
    std::lock_guard lock(plannerMutex());
    fftwf_destroy_plan(plan->plan);
}

void RealFft::forward(const float* input, std::complex<float>* spectrum) {
    std::copy_n(input, n, plan->input.get());
    fftwf_execute(plan->plan);
    const fftwf_complex* x = plan->output.get();
    const std::size_t half = n / 2;
    spectrum[0] = { x[0][0], x[half][0] };
    for (std::size_t k = 1; k < half; ++k)
        spectrum[k] = { x[k][0], x[k][1] };
    spectrum[half] = {};
}

} // namespace brisel
