#pragma once
// Downloads URLs into files and tells the listeners registered for each destination how it went. A second
// request for a destination that is already downloading joins the running download as a further listener.
// Every request ends in exactly one of onComplete, onError or onCancel (or, when the downloader is
// destroyed first, in none: destruction stops every transfer and calls nothing).
//
// Each download runs on a thread of its own over libcurl: only http and https (redirects included), the
// body goes into a hidden temporary file beside the destination, and only a complete answer of a status
// below 400 replaces the destination (an earlier file there stays until then); anything else removes the
// temporary file. A download larger than maxBytes fails. Cancelling or destroying stops a transfer at
// once in every phase (resolving, connecting, waiting, reading).
//
// downloadToFile and cancelFileDownload run on the message thread. Listeners run on the download's
// thread, one at a time (under the downloader's lock, so they must not call back into it), and hand their
// work on themselves.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brisel {

class FileDownloader {
public:
    struct Listener {
        std::function<void()> onComplete;
        std::function<void(std::string_view)> onError;
        std::function<void(double)> onProgress;   // bytes received / announced length (-1 when none was announced)
        std::function<void()> onCancel;
    };

    struct Options {
        juce::File destination;
        std::string url;
        Listener listener;
    };

    struct Settings {
        std::uint64_t maxBytes = std::uint64_t { 2 } << 30;
    };

    FileDownloader();
    explicit FileDownloader(Settings settings);
    ~FileDownloader();
    FileDownloader(const FileDownloader&) = delete;
    FileDownloader& operator=(const FileDownloader&) = delete;

    void downloadToFile(Options&& options);
    // Calls onCancel of the destination's listeners and stops its download; nothing when none runs.
    void cancelFileDownload(const juce::File& destination);

private:
    struct Transfer;
    struct DownloadContext {
        std::vector<Listener> listeners;
        std::unique_ptr<Transfer> task;
    };

    void addListener(std::string_view id, Listener&& listener);   // the caller holds the lock
    void _run(Transfer& transfer);
    void _progress(Transfer& transfer, double fraction);
    void _finished(Transfer& transfer, bool success, const std::string& error);
    void _reapEnded();   // joins the threads of transfers that have ended

    Settings settings;
    std::unordered_map<std::string, DownloadContext> tasks;
    std::vector<std::unique_ptr<Transfer>> ended;   // stopped or finished, their threads not yet joined
    std::mutex lock;
};

} // namespace brisel
