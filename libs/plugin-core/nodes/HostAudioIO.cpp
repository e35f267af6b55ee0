/*
 * Carries one sub-block of audio between the host's and the runtime's buffers, adapting mono and
 * stereo layouts on the way. Both directions build views of equal length, in which the start
 * offset applies to the host side only; the runtime side begins at sample 0. Plain copies go
 * through copyChannels, and the output direction ends by checking what it has just written.
 */
#include "HostAudioIO.h"

#include <cmath>

#include <algorithm>

namespace brisel {

namespace {

// The square root of one half: two channels at this gain carry together the power of the one mono
// channel.
constexpr float minusThreeDecibels = 0.70710677f;

// Copies a two-channel view into up to two destination channels; a mono source feeds every destination.
void copyChannels(const AudioBufferView<const float>& source, float* const* destination, int destinationChannels,
                  size_t numSamples) {
    for (int c = 0; c < destinationChannels; ++c) {
        const float* from = source.isMono() ? source.pointers[0] : source.pointers[static_cast<size_t>(c)];
        std::copy_n(from, numSamples, destination[c]);
    }
}

} // namespace

void consumeInputFromHost(const ConsumeInputParams& p) {
    const auto source = toConstBufferView(p.hostBuffer, { p.numSamples, p.startSample });
    const auto destination = toBufferView(p.runtimeInput, { p.numSamples, 0 });
    const int channels = destination.isMono() ? 1 : 2;
    copyChannels(source, destination.pointers.data(), channels, p.numSamples);

    // Scaling happens after the copy because the host's buffer is const here.
    if (p.hostChannels == 1)
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::multiply(destination.pointers[static_cast<size_t>(c)], minusThreeDecibels,
                                                  static_cast<int>(p.numSamples));
}

bool copyOutputToHost(const CopyOutputParams& p) {
    const auto source = toConstBufferView(p.runtimeOutput, { p.numSamples, 0 });
    const auto destination = toBufferView(p.hostBuffer, { p.numSamples, p.startSample });

    int written = 1;
    if (p.hostChannels == 1) {
        float* out = destination.pointers[0];
        if (source.isMono()) {
            std::copy_n(source.pointers[0], p.numSamples, out);
        } else {
            // The mean keeps two full-scale channels within full scale: 0.8 and 0.4 give 0.6.
            for (size_t i = 0; i < p.numSamples; ++i)
                out[i] = (source.pointers[0][i] + source.pointers[1][i]) * 0.5f;
        }
    } else {
        written = destination.isMono() ? 1 : 2;
        copyChannels(source, destination.pointers.data(), written, p.numSamples);
    }

    // Checked after mixing, so a NaN in either runtime channel also turns the mixed mono sample
    // into 0.
    bool replaced = false;
    for (int c = 0; c < written; ++c) {
        float* out = destination.pointers[static_cast<size_t>(c)];
        for (size_t i = 0; i < p.numSamples; ++i) {
            if (!std::isfinite(out[i])) {
                out[i] = 0.0f;
                replaced = true;
            }
        }
    }
    return replaced;
}

} // namespace brisel
