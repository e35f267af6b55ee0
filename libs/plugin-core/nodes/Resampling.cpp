#include "Resampling.h"

#include <soxr.h>

#include <cmath>
#include <limits>

namespace brisel {

Result<juce::AudioBuffer<float>> resampleIfNeeded(AudioBufferView<const float> source, const ResampleParams& params) {
    using R = Result<juce::AudioBuffer<float>>;
    const int numChannels = source.isMono() ? 1 : 2;
    const auto frames = source.numSamples();
    if (!(params.sourceSampleRate > 0) || !(params.targetSampleRate > 0) || !std::isfinite(params.sourceSampleRate)
        || !std::isfinite(params.targetSampleRate))
        return R::failure("Failed to resample: invalid sample rate");

    const double ratio = params.targetSampleRate / params.sourceSampleRate;
    const bool sameRate = std::abs(ratio - 1.0) < std::numeric_limits<double>::epsilon();
    const double newFrames = sameRate ? static_cast<double>(frames) : std::round(static_cast<double>(frames) * ratio);
    if (newFrames > std::numeric_limits<int>::max())
        return R::failure("Failed to resample: too many frames");
    const auto outFrames = static_cast<size_t>(newFrames);

    juce::AudioBuffer<float> out(numChannels, static_cast<int>(outFrames));
    if (outFrames == frames) {
        for (int c = 0; c < numChannels; ++c)
            out.copyFrom(c, 0, source.pointers[static_cast<size_t>(c)], static_cast<int>(frames));
        return R::success(std::move(out));
    }
    out.clear();
    if (frames == 0 || outFrames == 0)
        return R::success(std::move(out));

    const auto io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const auto quality = soxr_quality_spec(SOXR_VHQ, 0);
    for (int c = 0; c < numChannels; ++c) {
        size_t done = 0;
        const auto error = soxr_oneshot(params.sourceSampleRate, params.targetSampleRate, 1,
                                        source.pointers[static_cast<size_t>(c)], frames, nullptr,
                                        out.getWritePointer(c), outFrames, &done, &io, &quality, nullptr);
        if (error != nullptr)
            return R::failure(std::string("Failed to resample: ") + error);
    }
    return R::success(std::move(out));
}

} // namespace brisel
