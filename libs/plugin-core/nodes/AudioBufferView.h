#pragma once
// A non-owning view of exactly two audio channels. A one-channel source gives the same pointer twice:
// users tell a mono view by comparing the two pointers, no channel count is stored.

#include <elem/SharedResource.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstddef>
#include <memory>
#include <span>

namespace brisel {

template <typename T>
struct AudioBufferView {
    struct SubViewParams {
        size_t numSamples;
        size_t startSample;
    };

    std::array<std::span<T>, 2> channels;
    std::array<T*, 2> pointers;

    AudioBufferView() : channels {}, pointers { nullptr, nullptr } {}
    AudioBufferView(T* left, T* right, size_t numSamples)
        : channels { std::span<T>(left, numSamples), std::span<T>(right, numSamples) }, pointers { left, right } {}

    size_t numSamples() const { return channels[0].size(); }
    bool isMono() const { return pointers[0] == pointers[1]; }
};

template <typename T>
std::span<const T> channelSpan(const juce::AudioBuffer<T>& buffer, int channel) {
    return { buffer.getReadPointer(channel), static_cast<size_t>(buffer.getNumSamples()) };
}

// The whole buffer, or a part of it: channel 0 and channel (1 modulo the channel count). The writable
// forms mark the buffer as not clear, since the view allows writing.
AudioBufferView<float> toBufferView(juce::AudioBuffer<float>& buffer);
AudioBufferView<float> toBufferView(juce::AudioBuffer<float>& buffer, const AudioBufferView<float>::SubViewParams& params);
AudioBufferView<const float> toConstBufferView(const juce::AudioBuffer<float>& buffer);
AudioBufferView<const float> toConstBufferView(const juce::AudioBuffer<float>& buffer,
                                               const AudioBufferView<float>::SubViewParams& params);

namespace util {

// A shared resource as two channels: channel 0 and channel 1, or channel 0 twice when the resource has
// one channel; the count is the resource's channel length. An empty pointer gives null pointers and 0.
AudioBufferView<const float> sharedResourcePtrToBufferView(const std::shared_ptr<const elem::SharedResource>& resource);

} // namespace util

} // namespace brisel
