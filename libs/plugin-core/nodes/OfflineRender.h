#pragma once
// Renders a graph, given as the instruction batch the page sends to the live runtime, into a 44.1 kHz
// 24-bit stereo WAV file, faster than real time. Each call builds a runtime of its own and never touches
// the plug-in's live runtime or audio thread, so several renders may run at once on worker threads.
// Blocks until the file is complete; never call it on the audio thread.

#include "AudioFileHelpers.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <string>
#include <string_view>
#include <unordered_map>

namespace brisel {

struct RenderGraphParams {
    std::string_view outputPath;        // full path of the WAV file; an existing file is replaced
    std::string_view instructionsJson;  // one batch: a JSON array of instructions
    double durationMs;
    double maxDurationMs = 60.0 * 60.0 * 1000.0;   // longer renders are refused
    const std::atomic<bool>* stop = nullptr;       // when set and true, the render ends unfinished
    size_t maxDecodedAudioBytes = defaultMaxDecodedAudioBytes;   // per resource, its file and its samples
};

inline constexpr double offlineSampleRate = 44100.0;
inline constexpr int offlineBlockSize = 256;

// resources: name under which the graph plays a file -> the file's path (a regular file: see RegularFile);
// each is decoded, stripped of MP3 encoder silence and resampled to 44.1 kHz first. The output file appears only when the whole
// render succeeded: it is written beside the target and moved over it at the end.
juce::Result renderGraphToFile(const std::unordered_map<std::string, std::string>& resources,
                               const RenderGraphParams& params);

} // namespace brisel
