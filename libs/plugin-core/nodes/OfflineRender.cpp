#include "OfflineRender.h"

#include "AudioFileHelpers.h"
#include "AudioFileWriter.h"
#include "NodeFamilies.h"
#include "Resampling.h"

#include "../core/RegularFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace brisel {

namespace {

constexpr const char* invalidDuration = "Failed to render: the duration must be between 0 and ";
constexpr const char* failedToParse = "Failed to parse graph instructions";
constexpr const char* failedToApply = "Failed to apply graph instructions";
constexpr const char* failedToCreateWriter = "Failed to create WAV writer";
constexpr const char* failedToWrite = "Failed to write audio frames";
constexpr const char* renderStopped = "Failed to render: stopped";

bool stopRequested(const RenderGraphParams& params) {
    return params.stop != nullptr && params.stop->load(std::memory_order_relaxed);
}

// Loads, decodes, trims and resamples one file; answers the buffer at the offline rate.
Result<juce::AudioBuffer<float>> loadResource(const std::string& path, size_t maxBytes) {
    using R = Result<juce::AudioBuffer<float>>;
    const auto failedToLoad = R::failure("Failed to load audio resource file: " + path);
    if (!juce::File::isAbsolutePath(juce::String(path)))
        return failedToLoad;
    const auto bytes = readRegularFile(path, maxBytes);
    if (!bytes)
        return failedToLoad;

    auto decoded = decodeAudioFileDataWithJuce(*bytes, maxBytes);
    if (!decoded.ok())
        return R::failure("Failed to decode audio resource: " + path + " - " + *decoded.error);

    auto resampled = resampleIfNeeded(playableSamples(*decoded.value), { decoded.value->sampleRate, offlineSampleRate });
    if (!resampled.ok())
        return R::failure("Failed to resample audio resource: " + path + " - " + *resampled.error);
    return resampled;
}

} // namespace

juce::Result renderGraphToFile(const std::unordered_map<std::string, std::string>& resources,
                               const RenderGraphParams& params) {
    if (!std::isfinite(params.durationMs) || params.durationMs < 0 || params.durationMs > params.maxDurationMs)
        return juce::Result::fail(juce::String(invalidDuration) + juce::String(static_cast<juce::int64>(params.maxDurationMs)) + " ms");

    Runtime<float> runtime(offlineSampleRate, offlineBlockSize);
    // No capture-path provider, and no stream types: an offline render writes no captures and streams nothing.
    installBasicAndPluginNodes(runtime, {});

    for (const auto& [name, path] : resources) {
        if (stopRequested(params))
            return juce::Result::fail(renderStopped);
        auto buffer = loadResource(path, params.maxDecodedAudioBytes);
        if (!buffer.ok())
            return juce::Result::fail(juce::String(*buffer.error));
        // The resource keeps its own copy of the samples.
        runtime.addSharedResource(name, std::make_shared<elem::AudioBufferResource>(
                                            buffer.value->getArrayOfReadPointers(),
                                            static_cast<size_t>(buffer.value->getNumChannels()),
                                            static_cast<size_t>(buffer.value->getNumSamples())));
    }

    try {
        const auto instructions = elem::js::parseJSON(params.instructionsJson);
        if (!instructions.isArray())
            return juce::Result::fail(failedToParse);
        if (const int code = runtime.applyInstructions(instructions.getArray()); code != 0)
            return juce::Result::fail(std::string(failedToApply) + ": " + elem::describe(code));
    } catch (const std::exception&) {
        return juce::Result::fail(failedToParse);
    }

    const juce::File target(juce::String(std::string(params.outputPath)));
    target.getParentDirectory().createDirectory();
    juce::TemporaryFile temporary(target);
    juce::WavAudioFormat wav;
    AudioFileWriter writer;
    if (writer.open(wav, temporary.getFile(), offlineSampleRate, 2, 24) != AudioFileWriter::OpenResult::opened)
        return juce::Result::fail(failedToCreateWriter);

    const auto totalFrames = static_cast<std::uint64_t>(params.durationMs / 1000.0 * offlineSampleRate);
    std::vector<float> left(offlineBlockSize, 0.0f), right(offlineBlockSize, 0.0f);
    const std::array<float*, 2> outputs { left.data(), right.data() };
    bool written = true;
    for (std::uint64_t done = 0; done < totalFrames && written;) {
        if (stopRequested(params)) {
            writer.finish();
            return juce::Result::fail(renderStopped);
        }
        const auto n = static_cast<size_t>(std::min<std::uint64_t>(offlineBlockSize, totalFrames - done));
        runtime.process(nullptr, 0, outputs.data(), 2, n, nullptr);
        written = writer.append(outputs.data(), n);
        done += n;
    }
    if (!writer.finish() || !written)
        return juce::Result::fail(failedToWrite);
    if (!temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail("Failed to replace the output file " + target.getFullPathName());
    return juce::Result::ok();
}

} // namespace brisel
