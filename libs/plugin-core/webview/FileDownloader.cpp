#include "FileDownloader.h"

#include "CurlTransfer.h"

#include "../core/Log.h"

#include "service-core/common/UrlForLog.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace brisel {

namespace {

constexpr const char* failedToCreate = "Failed to create destination file before downloading. Error: ";
constexpr const char* failedWithStatus = "Download failed with status code ";
constexpr long connectTimeoutSeconds = 30;
// An answer that sends nothing for this long is given up.
constexpr long stalledSeconds = 60;
constexpr std::string_view temporarySuffix = ".XXXXXX";   // mkostemp's pattern

// The download's file beside the destination until it is complete: "." + the destination's name +
// the pattern. A long name is cut, at the start of a character, so that the whole stays within the
// file-name limit that the destination's own name may use up.
std::string temporaryPathFor(const juce::File& destination) {
    auto name = destination.getFileName().toStdString();
    const size_t room = NAME_MAX - 1 - temporarySuffix.size();
    if (name.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return destination.getParentDirectory().getChildFile("." + juce::String::fromUTF8(name.data(), static_cast<int>(name.size())))
               .getFullPathName().toStdString() + std::string(temporarySuffix);
}

} // namespace

struct FileDownloader::Transfer {
    std::string key;
    std::string url;
    juce::File destination;
    std::string temporaryPath;
    int fd = -1;
    CurlTransfer curl;
    std::atomic<bool> stop { false };
    std::uint64_t received = 0;
    curl_off_t announced = -1;
    bool tooLarge = false;
    bool writeFailed = false;
    std::thread thread;
};

FileDownloader::FileDownloader() : FileDownloader(Settings {}) {}

FileDownloader::FileDownloader(Settings settings) : settings(settings) {}

FileDownloader::~FileDownloader() {
    std::vector<std::unique_ptr<Transfer>> stopping;
    {
        std::lock_guard guard(lock);
        for (auto& [key, context] : tasks)
            if (context.task)
                stopping.push_back(std::move(context.task));
        tasks.clear();
        for (auto& transfer : ended)
            stopping.push_back(std::move(transfer));
        ended.clear();
    }
    for (auto& transfer : stopping) {
        transfer->stop = true;
        transfer->curl.wake();
    }
    for (auto& transfer : stopping)
        if (transfer->thread.joinable())
            transfer->thread.join();
}

void FileDownloader::addListener(std::string_view id, Listener&& listener) {
    tasks[std::string(id)].listeners.push_back(std::move(listener));
}

void FileDownloader::downloadToFile(Options&& options) {
    _reapEnded();
    std::lock_guard guard(lock);
    const auto key = options.destination.getFullPathName().toStdString();
    if (tasks.find(key) == tasks.end()) {
        const auto folder = options.destination.getParentDirectory();
        if (const auto created = folder.createDirectory(); created.failed() || !folder.isDirectory()) {
            if (options.listener.onError)
                options.listener.onError(failedToCreate + (created.failed() ? created.getErrorMessage() : juce::String("not a folder: ") + folder.getFullPathName()).toStdString());
            return;
        }
        auto transfer = std::make_unique<Transfer>();
        transfer->key = key;
        transfer->url = options.url;
        transfer->destination = options.destination;
        transfer->temporaryPath = temporaryPathFor(options.destination);
        transfer->fd = ::mkostemp(transfer->temporaryPath.data(), O_CLOEXEC);
        if (transfer->fd >= 0)
            ::fchmod(transfer->fd, 0644);   // what the finished file will be; mkostemp makes it 0600
        if (transfer->fd < 0) {
            if (options.listener.onError)
                options.listener.onError(failedToCreate + std::string(std::strerror(errno)));
            return;
        }
        auto* running = transfer.get();
        tasks[key].task = std::move(transfer);
        running->thread = std::thread([this, running] { _run(*running); });
    }
    addListener(key, std::move(options.listener));
}

void FileDownloader::cancelFileDownload(const juce::File& destination) {
    std::unique_ptr<Transfer> cancelled;
    {
        std::lock_guard guard(lock);
        const auto found = tasks.find(destination.getFullPathName().toStdString());
        if (found == tasks.end())
            return;
        for (auto& listener : found->second.listeners)
            if (listener.onCancel)
                listener.onCancel();
        cancelled = std::move(found->second.task);
        tasks.erase(found);
    }
    // Outside the lock: the transfer's thread may be waiting for it to report progress.
    if (cancelled) {
        cancelled->stop = true;
        cancelled->curl.wake();
        cancelled->thread.join();
    }
}

void FileDownloader::_run(Transfer& transfer) {
    struct Callbacks {
        FileDownloader& owner;
        Transfer& transfer;
        std::uint64_t maxBytes;

        static size_t write(char* data, size_t size, size_t count, void* user) {
            auto& self = *static_cast<Callbacks*>(user);
            auto& t = self.transfer;
            const size_t bytes = size * count;
            if (t.received + bytes > self.maxBytes) {
                t.tooLarge = true;
                return 0;
            }
            for (size_t done = 0; done < bytes;) {
                const ssize_t written = ::write(t.fd, data + done, bytes - done);
                if (written < 0 && errno == EINTR)
                    continue;
                if (written <= 0) {
                    t.writeFailed = true;
                    return 0;
                }
                done += static_cast<size_t>(written);
            }
            t.received += bytes;
            curl_easy_getinfo(t.curl.handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &t.announced);
            self.owner._progress(t, static_cast<double>(t.received) / static_cast<double>(t.announced > 0 ? t.announced : -1));
            return bytes;
        }
    } callbacks { *this, transfer, settings.maxBytes };

    CURL* handle = transfer.curl.handle();
    curl_easy_setopt(handle, CURLOPT_URL, transfer.url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, stalledSeconds);
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.maxBytes));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Callbacks::write);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &callbacks);

    const CURLcode result = transfer.curl.perform(&transfer.stop);
    const long status = transfer.curl.status();
    bool ok = result == CURLE_OK && status > 0 && status < 400;
    ok = ::fsync(transfer.fd) == 0 && ok;
    ok = ::close(transfer.fd) == 0 && ok;
    transfer.fd = -1;
    if (transfer.stop) {
        ::unlink(transfer.temporaryPath.c_str());
        return;   // cancelled or destroyed: nobody is told
    }
    ok = ok && ::rename(transfer.temporaryPath.c_str(), transfer.destination.getFullPathName().toRawUTF8()) == 0;
    std::string error;
    if (!ok) {
        ::unlink(transfer.temporaryPath.c_str());
        const bool tooLarge = transfer.tooLarge || result == CURLE_FILESIZE_EXCEEDED;
        error = tooLarge ? "Download failed: the file is larger than " + std::to_string(settings.maxBytes) + " bytes"
                         : failedWithStatus + std::to_string(status > 0 ? status : -1);
        const auto reason = result == CURLE_OK ? "status " + std::to_string(status) : transfer.curl.describe(result);
        Log::warn("Download of " + service_core::url_for_log(transfer.url) + " failed: " + reason);
    }
    _finished(transfer, ok, error);
}

void FileDownloader::_progress(Transfer& transfer, double fraction) {
    std::lock_guard guard(lock);
    const auto found = tasks.find(transfer.key);
    if (found == tasks.end() || found->second.task.get() != &transfer)
        return;
    for (auto& listener : found->second.listeners)
        if (listener.onProgress)
            listener.onProgress(fraction);
}

void FileDownloader::_finished(Transfer& transfer, bool success, const std::string& error) {
    std::lock_guard guard(lock);
    const auto found = tasks.find(transfer.key);
    if (found == tasks.end() || found->second.task.get() != &transfer)
        return;
    for (auto& listener : found->second.listeners) {
        if (success && listener.onComplete)
            listener.onComplete();
        else if (!success && listener.onError)
            listener.onError(error);
    }
    // The entry goes now, so a new request starts a new download; the thread is joined later.
    ended.push_back(std::move(found->second.task));
    tasks.erase(found);
}

void FileDownloader::_reapEnded() {
    std::vector<std::unique_ptr<Transfer>> finished;
    {
        std::lock_guard guard(lock);
        finished.swap(ended);
    }
    for (auto& transfer : finished)
        transfer->thread.join();
}

} // namespace brisel
