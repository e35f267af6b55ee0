#include "AudioResourceBindings.h"

#include "PathResolution.h"

#include "../../core/IntegrationAudioProcessor.h"
#include "../../core/Log.h"
#include "../../nodes/AudioFileHelpers.h"
#include "../../nodes/Resampling.h"

namespace brisel::bindings {

namespace {

constexpr const char* mustBeStrings = "Invalid arguments; must be string type!";
constexpr const char* failedToLoadLocal = "Failed to load local asset";
constexpr const char* failedToFetch = "Failed to fetch asset";
constexpr const char* failedToAdd = "Failed to add audio resource into elementary runtime";

choc::value::Value audioResource(double sampleRate, double durationSeconds) {
    auto value = choc::value::createObject("AudioResource");
    value.setMember("sampleRate", sampleRate);
    value.setMember("durationSeconds", durationSeconds);
    return value;
}

std::optional<juce::MemoryBlock> readLocal(const juce::URL& url, const IntegrationAudioProcessor& processor,
                                           const FetchLimits& limits) {
    const auto file = resolveInsideBaseFolders(url.getLocalFile().getFullPathName().toStdString(), processor);
    if (!file.ok() || !file.value->existsAsFile() || file.value->getSize() > static_cast<juce::int64>(limits.maxBytes))
        return std::nullopt;
    juce::MemoryBlock bytes;
    if (!file.value->loadFileAsData(bytes) || static_cast<juce::int64>(bytes.getSize()) != file.value->getSize())
        return std::nullopt;
    return bytes;
}

std::optional<juce::MemoryBlock> readRemote(const juce::URL& url, const FetchLimits& limits) {
    const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
    int status = 0;
    auto stream = url.createInputStream(juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inAddress)
                                            .withConnectionTimeoutMs(static_cast<int>(limits.timeout.count()))
                                            .withStatusCode(&status));
    // JUCE hands back error pages as streams too: only a 2xx body is the asset.
    if (stream == nullptr || status < 200 || status > 299)
        return std::nullopt;
    juce::MemoryBlock bytes;
    char chunk[65536];
    while (!stream->isExhausted()) {
        if (std::chrono::steady_clock::now() > deadline || (limits.stop != nullptr && limits.stop->load()))
            return std::nullopt;
        const auto n = stream->read(chunk, sizeof chunk);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        if (bytes.getSize() + static_cast<size_t>(n) > limits.maxBytes)
            return std::nullopt;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    return bytes;
}

} // namespace

std::optional<juce::MemoryBlock> fetchAudioBytes(const juce::URL& url, const IntegrationAudioProcessor& processor,
                                                 const FetchLimits& limits) {
    const auto scheme = url.getScheme();
    if (scheme == "file")
        return readLocal(url, processor, limits);
    if (scheme == "http" || scheme == "https")
        return readRemote(url, limits);
    return std::nullopt;
}

void loadAudioResource(const choc::value::ValueView& args, Reply&& reply, IntegrationAudioProcessor& processor) {
    if (argumentCount(args) != 2)
        return reply({}, invalidArguments);
    if (!isStringArgument(args, 0) || !isStringArgument(args, 1))
        return reply({}, mustBeStrings);
    const juce::URL url(juce::String(std::string(args[0].getString())));
    const std::string name(args[1].getString());
    if (processor.elemRuntimeHasSharedResource(name))
        return reply(audioResource(processor.getSampleRate(), processor.audioResourceDurationSeconds(name).value_or(0)), {});

    auto callback = processor.makeSafeWebViewCallback(std::move(reply));
    processor.runOnBackgroundThread([callback, url, name, &processor, stop = processor.stopFlag()]() mutable {
        Log::info("Loading audio resource: " + url.toString(false).toStdString());
        FetchLimits limits;
        limits.stop = stop.get();   // destroying the processor ends a slow download instead of waiting for it
        const auto bytes = fetchAudioBytes(url, processor, limits);
        if (!bytes)
            return callback.replyErrorAsync(url.isLocalFile() ? failedToLoadLocal : failedToFetch);
        auto decoded = decodeAudioFileDataWithJuce(*bytes);
        if (!decoded.ok())
            return callback.replyErrorAsync(std::move(*decoded.error));
        auto view = toBufferView(decoded.value->buffer);
        if (decoded.value->isMp3)
            view = trimMp3EncoderSilence(view);
        const double target = processor.getSampleRate();
        auto resampled = resampleIfNeeded(AudioBufferView<const float>(view.pointers[0], view.pointers[1], view.numSamples()),
                                          { decoded.value->sampleRate, target });
        if (!resampled.ok())
            return callback.replyErrorAsync(std::move(*resampled.error));
        processor.elemRuntimeAddSharedResource(name, toConstBufferView(*resampled.value));
        if (!processor.elemRuntimeHasSharedResource(name))
            return callback.replyErrorAsync(failedToAdd);
        callback.replySuccessAsync(audioResource(target, processor.audioResourceDurationSeconds(name).value_or(0)));
    });
}

} // namespace brisel::bindings
