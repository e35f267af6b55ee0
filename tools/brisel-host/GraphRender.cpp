/*
 * Hands a graph file's text and its resource paths to the shared offline renderer, then reopens
 * the output and measures it. The length, format and peak come from reading the WAV back, not from
 * the renderer's result, so they describe what is really on disk. A failed render throws before
 * anything is measured.
 */
#include "GraphRender.h"

#include "PluginBundle.h"

#include <plugin-core/nodes/OfflineRender.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <unordered_map>

namespace brisel::host {

namespace {

WavSummary summarise(const juce::File& file) {
    juce::WavAudioFormat wav;
    // The stream's ownership passes on with release(); the true makes the format delete it when no
    // reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
    if (reader == nullptr)
        throw HostError("cannot read back " + file.getFullPathName().toStdString());
    WavSummary summary { reader->lengthInSamples, reader->sampleRate, static_cast<int>(reader->numChannels),
                         static_cast<int>(reader->bitsPerSample), 0.0f };
    // Each channel gets its lowest and highest sample, and the peak is the larger magnitude of the
    // two: a range from -0.8 to 0.5 gives 0.8.
    std::vector<juce::Range<float>> ranges(static_cast<size_t>(summary.channels));
    reader->readMaxLevels(0, reader->lengthInSamples, ranges.data(), summary.channels);
    for (const auto& range : ranges)
        summary.peak = juce::jmax(summary.peak, std::abs(range.getStart()), std::abs(range.getEnd()));
    return summary;
}

} // namespace

WavSummary renderGraph(const GraphRenderOptions& options) {
    if (!options.graph.existsAsFile())
        throw HostError("cannot read the graph file: " + options.graph.getFullPathName().toStdString());
    const auto instructions = options.graph.loadFileAsString().toStdString();
    const auto outputPath = options.output.getFullPathName().toStdString();

    std::unordered_map<std::string, std::string> resources;
    for (const auto& [name, file] : options.resources)
        resources.emplace(name, file.getFullPathName().toStdString());

    RenderGraphParams params { outputPath, instructions, options.seconds * 1000.0 };
    params.stop = options.stop;
    const auto result = renderGraphToFile(resources, params);
    if (result.failed())
        throw HostError(result.getErrorMessage().toStdString());
    return summarise(options.output);
}

} // namespace brisel::host
