#pragma once
// The page function that loads an audio file into the live runtime as a named shared resource. A local
// file may be any regular file the user can read (users load sounds from anywhere), never a device, a
// FIFO or anything under /proc, /sys or /dev; remote ones only over http or https. Both are bounded in
// size, remote ones also in time and stoppable while connecting, so a hostile or slow URL can neither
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

// The whole body of a "file" URL naming a regular file, or of a successful (2xx) http/https GET. Nothing
// for any other URL, a missing, unreadable or special file, a failed request, or a body over the limits.
std::optional<juce::MemoryBlock> fetchAudioBytes(const juce::URL& url, const FetchLimits& limits = {});

// Arguments: URL text, resource name. A name the runtime already holds answers at once.
void loadAudioResource(const choc::value::ValueView& args, Reply&& reply, IntegrationAudioProcessor& processor);

} // namespace brisel::bindings
