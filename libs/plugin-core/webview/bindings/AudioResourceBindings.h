#pragma once
// The page function that loads an audio file into the live runtime as a named shared resource. Local
// files are read only from inside the base folders or the plug-in's bundle; remote ones only over http or
// https, bounded in size and time and stoppable while connecting, so a hostile or slow URL can neither
// exhaust memory nor hold a pool thread (or a closing host) for long.

#include "Arguments.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <optional>

namespace brisel {
class IntegrationAudioProcessor;
}

namespace brisel::bindings {

struct FetchLimits {
    size_t maxBytes = size_t { 512 } * 1024 * 1024;
    std::chrono::milliseconds timeout { 30000 };
    const std::atomic<bool>* stop = nullptr;   // when set and true, the read or connection ends unfinished
};

// The whole body of a "file" URL inside the base folders or the bundle folder, or of a successful (2xx)
// http/https GET. Nothing for any other URL, a missing or unreadable file, a failed request, or a body
// over the limits.
std::optional<juce::MemoryBlock> fetchAudioBytes(const juce::URL& url, const IntegrationAudioProcessor& processor,
                                                 const juce::File& bundle, const FetchLimits& limits = {});

// Arguments: URL text, resource name. A name the runtime already holds answers at once.
void loadAudioResource(const choc::value::ValueView& args, Reply&& reply, IntegrationAudioProcessor& processor);

} // namespace brisel::bindings
