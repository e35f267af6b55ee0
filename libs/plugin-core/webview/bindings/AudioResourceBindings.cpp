#include "AudioResourceBindings.h"

#include "../../core/IntegrationAudioProcessor.h"
#include "../../core/Log.h"
#include "../../core/RegularFile.h"
#include "../../nodes/AudioFileHelpers.h"
#include "../../nodes/Resampling.h"

#include "service-core/common/UrlForLog.h"

#include <curl/curl.h>

#include <memory>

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

std::optional<juce::MemoryBlock> readLocal(const juce::URL& url, const FetchLimits& limits) {
    return readRegularFile(url.getLocalFile().getFullPathName().toStdString(), limits.maxBytes);
}

struct Download {
    juce::MemoryBlock bytes;
    const FetchLimits& limits;
};

size_t collectBody(char* data, size_t size, size_t count, void* user) {
    auto& download = *static_cast<Download*>(user);
    const size_t n = size * count;
    if (download.bytes.getSize() + n > download.limits.maxBytes)
        return 0;   // fails the transfer
    download.bytes.append(data, n);
    return n;
}

// curl calls this about once a second in every phase, connecting included.
int stopRequested(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* stop = static_cast<Download*>(user)->limits.stop;
    return stop != nullptr && stop->load() ? 1 : 0;
}

std::optional<juce::MemoryBlock> readRemote(const juce::URL& url, const FetchLimits& limits) {
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy)
        return std::nullopt;
    Download download { {}, limits };
    const auto text = url.toString(true).toStdString();
    const auto ms = static_cast<long>(limits.timeout.count());
    CURL* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_URL, text.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, ms);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, ms);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collectBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &download);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &stopRequested);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &download);
    if (curl_easy_perform(handle) != CURLE_OK)
        return std::nullopt;
    // An error page is not the asset, even when it would decode.
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        return std::nullopt;
    return std::move(download.bytes);
}

} // namespace

std::optional<juce::MemoryBlock> fetchAudioBytes(const juce::URL& url, const FetchLimits& limits) {
    const auto scheme = url.getScheme();
    if (scheme == "file")
        return readLocal(url, limits);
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
    // The job may outlive the processor (a slow read left behind when it closes): it reads the processor's
    // settings here and reaches the processor again only through its lifeline.
    FetchLimits limits;
    limits.maxBytes = processor.getMaxDecodedAudioBytes();
    processor.runOnBackgroundThread([callback, url, name, limits, &processor, line = processor.lifeline()]() mutable {
        Log::info("Loading audio resource: " + service_core::url_for_log(url.toString(false).toStdString()));
        limits.stop = &line->stop();   // destroying the processor ends a slow download instead of waiting for it
        const auto bytes = fetchAudioBytes(url, limits);
        if (!bytes)
            return callback.replyErrorAsync(url.isLocalFile() ? failedToLoadLocal : failedToFetch);
        auto decoded = decodeAudioFileDataWithJuce(*bytes, limits.maxBytes);
        if (!decoded.ok())
            return callback.replyErrorAsync(std::move(*decoded.error));
        double target = 0;
        if (!line->whileOwnerLives([&] { target = processor.getSampleRate(); }))
            return;
        auto resampled = resampleIfNeeded(playableSamples(*decoded.value), { decoded.value->sampleRate, target });
        if (!resampled.ok())
            return callback.replyErrorAsync(std::move(*resampled.error));
        bool added = false;
        double duration = 0;
        line->whileOwnerLives([&] {
            processor.elemRuntimeAddSharedResource(name, toConstBufferView(*resampled.value));
            added = processor.elemRuntimeHasSharedResource(name);
            duration = processor.audioResourceDurationSeconds(name).value_or(0);
        });
        if (!added)
            return callback.replyErrorAsync(failedToAdd);
        callback.replySuccessAsync(audioResource(target, duration));
    });
}

} // namespace brisel::bindings
