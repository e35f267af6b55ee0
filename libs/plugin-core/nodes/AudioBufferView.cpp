/*
 * Builds two-channel views over JUCE buffers and shared resources without copying samples. The
 * whole-buffer forms call the ranged forms with start 0 and the full length. A view holds bare
 * pointers, so the source must outlive it and keep its storage in place.
 */
#include "AudioBufferView.h"

namespace brisel {

namespace {

// 1 % 1 is 0, so a mono buffer repeats channel 0; two or more channels give 1. The guard avoids a
// modulo by zero.
int secondChannel(const juce::AudioBuffer<float>& buffer) {
    return buffer.getNumChannels() > 0 ? 1 % buffer.getNumChannels() : 0;
}

} // namespace

AudioBufferView<float> toBufferView(juce::AudioBuffer<float>& buffer) {
    return toBufferView(buffer, { static_cast<size_t>(buffer.getNumSamples()), 0 });
}

AudioBufferView<float> toBufferView(juce::AudioBuffer<float>& buffer, const AudioBufferView<float>::SubViewParams& params) {
    // getWritePointer clears the buffer's is-clear flag.
    const auto start = static_cast<int>(params.startSample);
    // The range is not checked here: startSample + numSamples has to stay within the buffer.
    return { buffer.getWritePointer(0, start), buffer.getWritePointer(secondChannel(buffer), start), params.numSamples };
}

AudioBufferView<const float> toConstBufferView(const juce::AudioBuffer<float>& buffer) {
    return toConstBufferView(buffer, { static_cast<size_t>(buffer.getNumSamples()), 0 });
}

AudioBufferView<const float> toConstBufferView(const juce::AudioBuffer<float>& buffer,
                                               const AudioBufferView<float>::SubViewParams& params) {
    const auto start = static_cast<int>(params.startSample);
    return { buffer.getReadPointer(0, start), buffer.getReadPointer(secondChannel(buffer), start), params.numSamples };
}

namespace util {

AudioBufferView<const float> sharedResourcePtrToBufferView(const std::shared_ptr<const elem::SharedResource>& resource) {
    if (!resource)
        return {};
    const auto left = resource->getChannelData(0);
    const auto right = resource->getChannelData(resource->numChannels() == 1 ? 0 : 1);
    return { left.data, right.data, resource->numSamples() };
}

} // namespace util

} // namespace brisel
