#pragma once
// Renders an instruction batch straight through the offline graph renderer, without a plug-in instance,
// as the page's render function does, and reports on the file it wrote.

#include <juce_core/juce_core.h>

#include <atomic>
#include <map>
#include <string>

namespace brisel::host {

struct GraphRenderOptions {
    juce::File graph;                          // a JSON array of instructions
    juce::File output;
    double seconds = 5.0;
    std::map<std::string, juce::File> resources;   // name the graph plays -> audio file
    const std::atomic<bool>* stop = nullptr;       // when set and true, the render ends and writes nothing
};

struct WavSummary {
    juce::int64 frames = 0;
    double sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;
    float peak = 0.0f;
};

// Throws HostError with the renderer's own text when it fails.
WavSummary renderGraph(const GraphRenderOptions& options);

} // namespace brisel::host
