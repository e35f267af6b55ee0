#pragma once
// The page function that loads an audio file into the live runtime as a named shared resource. Local
// files are read only from inside the base folders; remote ones only over http or https, bounded in
// size and time, so a hostile or slow URL cannot exhaust memory or hold a pool thread for long.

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
    const std::atomic<bool>* stop = nullptr;   // when set and true, the read ends unfinished
};

// The whole body of a "file" URL inside the base folders, or of a successful (2xx) http/https GET.
// Nothing for any other URL, a missing or unreadable file, a failed request, or a body over the limits.
std::optional<juce::MemoryBlock> fetchAudioBytes(const juce::URL& url, const IntegrationAudioProcessor& processor,
                                                 const FetchLimits& limits = {});

// Arguments: URL text, resource name. A name the runtime already holds answers at once.
void loadAudioResource(const choc::value::ValueView& args, Reply&& reply, IntegrationAudioProcessor& processor);

} // namespace brisel::bindings
