/*
 * Fetches an installer over https into the updater's installer folder and passes the finished file
 * on to be installed and verified. Control runs from download_and_install_update through
 * download_installer, which opens the target file, to stream_download, which turns the HTTP answer
 * into events. The handler made in download_installer writes the data of each Chunk event and then
 * publishes it as Downloading. The handler and the coroutine share one PartialFile, and the file
 * stays on disk only once finish() has succeeded. Errors come back as Expected values, and the
 * first one ends the chain.
 */
#include "InstallerDownload.h"

#include "InstallAndVerify.h"

#include "service-core/common/DebugFormat.h"

#include <cerrno>
#include <mutex>
#include <fcntl.h>
#include <unistd.h>

namespace updater {

using service_core::Error;
using service_core::Expected;

namespace {

// The target file while it is written: closed on every way out, and removed unless the download completed.
class PartialFile {
public:
    PartialFile(int fd, std::filesystem::path path) : fd(fd), path(std::move(path)) {}
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    ~PartialFile() { discard(); }

    // Closes and removes the file unless it was completed; safe to call more than once.
    void discard() {
        // One lock covers write, finish and discard, so the descriptor cannot be closed while a
        // write is using it.
        std::lock_guard lock(mutex);
        close();
        // The removed flag makes the deletion happen once: a later call, such as the destructor's
        // after an explicit discard, must not delete a newer file at the same path.
        if (!complete && !removed) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
            removed = true;
        }
    }

    Expected<void> write(std::string_view data) {
        std::lock_guard lock(mutex);
        // After discard or finish the descriptor is -1, so a late piece fails with EBADF instead
        // of reaching an unrelated file that was given the same descriptor number.
        if (fd < 0)
            return Error(write_failed, service_core::os_error(EBADF));
        // The system may take fewer bytes than offered: if 4096 of 10000 are written, the loop
        // goes on with the remaining 5904.
        while (!data.empty()) {
            const ssize_t written = ::write(fd, data.data(), data.size());
            // A signal interrupted the call before any byte was written, so the same data is
            // offered again.
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                return Error(write_failed, service_core::os_error(errno));
            data.remove_prefix(static_cast<size_t>(written));
        }
        return {};
    }

    Expected<void> finish() {
        std::lock_guard lock(mutex);
        // The member becomes -1 before the close, so a discard after a failed finish removes the
        // file without closing the descriptor a second time.
        const int closing = std::exchange(fd, -1);
        // close() can be the first call to report an earlier write error, so its result decides
        // whether the file counts as complete. EINTR is accepted because Linux has released the
        // descriptor by then.
        if (::close(closing) != 0 && errno != EINTR)
            return Error(write_failed, service_core::os_error(errno));
        complete = true;
        return {};
    }

private:
    // The caller must already hold the mutex, which is not recursive; locking it here would
    // deadlock.
    void close() {
        if (fd >= 0)
            ::close(std::exchange(fd, -1));
    }

    std::mutex mutex;
    int fd;
    std::filesystem::path path;
    bool complete = false;
    bool removed = false;
};

} // namespace

Expected<std::string> installer_file_name(const service_core::Url& url) {
    const std::string& text = url.text();
    const auto authority = text.find("://");
    if (authority == std::string::npos)
        return Error(no_filename_in_url);
    const auto path_start = text.find('/', authority + 3);
    if (path_start == std::string::npos)
        return std::string();
    // The query and fragment are cut off before the last slash is looked for, else
    // "/a/b.run?next=/c" would give "c".
    const auto path_end = text.find_first_of("?#", path_start);
    const std::string path = text.substr(path_start, path_end == std::string::npos ? std::string::npos : path_end - path_start);
    return path.substr(path.rfind('/') + 1);
}

asio::awaitable<Expected<void>> stream_download(const service_core::client::HttpClient& http,
                                                service_core::BlockingPool& pool, std::string url,
                                                std::uint64_t max_bytes, DownloadHandler handler) {
    // Comes before the request, so a handler that refuses here prevents any network traffic.
    if (auto started = handler(download_events::Started {}); !started)
        co_return started;
    // Both counters are shared because two separate callbacks use them: the head callback stores
    // the total that the piece callback reports with each chunk.
    auto total = std::make_shared<std::uint64_t>(0);
    auto downloaded = std::make_shared<std::uint64_t>(0);
    service_core::client::StreamCallbacks callbacks {
        [handler, max_bytes, total](const service_core::client::StreamHead& head) -> Expected<void> {
            // A 404 with the reason "Not Found" becomes "Failed to download file: HTTP 404 Not
            // Found". The handler's answer to Failed is ignored, so the caller gets the HTTP
            // error.
            if (head.status < 200 || head.status > 299) {
                std::string message = "Failed to download file: HTTP " + std::to_string(head.status);
                if (!head.reason.empty())
                    message += " " + head.reason;
                (void) handler(download_events::Failed { message });
                return Error(download_failed, Error(message));
            }
            if (!head.content_length)
                return Error(no_content_length);
            // A length equal to max_bytes is still accepted.
            if (*head.content_length > max_bytes)
                return Error(installer_too_large, Error("the answer declares " + std::to_string(*head.content_length) +
                                                        " bytes, at most " + std::to_string(max_bytes) + " are allowed"));
            *total = *head.content_length;
            return handler(download_events::ResponseReceived { head });
        },
        [handler, total, downloaded](std::string_view piece) -> Expected<void> {
            *downloaded += piece.size();
            return handler(download_events::Chunk { *downloaded, *total, piece });
        }
    };
    auto streaming = http.stream_get(pool, std::move(url), std::move(callbacks));
    auto streamed = co_await std::move(streaming);
    if (!streamed)
        co_return streamed;
    co_return handler(download_events::Finished {});
}

asio::awaitable<Expected<std::filesystem::path>> download_installer(Updater& updater, service_core::Url url,
                                                                   std::string version) {
    if (url.scheme() != "https")
        co_return Error("Refusing to download an installer from " + url.scheme() + "://" + url.host() +
                        ": only https is allowed");
    auto name = installer_file_name(url);
    if (!name)
        co_return name.error();
    const std::filesystem::path folder(updater.installer_dir);
    const std::filesystem::path target = folder / *name;

    // Coroutine calls are made into named operations before they are awaited: GCC 12 may destroy the
    // temporaries of an awaited call expression twice.
    auto create_folder = [folder](std::stop_token) -> Expected<void> {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error)
            return Error(data_path_failed, service_core::os_error(error.value()));
        return {};
    };
    auto creating = service_core::run_blocking(*updater.pool, std::move(create_folder));
    auto created = co_await std::move(creating);
    // An error from the lambda already carries data_path_failed; only a failure of the background
    // task itself has to be wrapped in it.
    if (!created)
        co_return created.error().message == service_core::background_task_failed
            ? Error(data_path_failed, created.error())
            : created.error();

    // O_TRUNC drops the bytes of an earlier file, O_NOFOLLOW makes the open fail if the target is
    // a symbolic link, and O_CLOEXEC keeps the descriptor out of programs started meanwhile. An
    // empty name, "." or ".." would name a directory, which cannot be opened for writing.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        co_return Error("Unable to create file " + service_core::debug_quoted(target.native()), service_core::os_error(errno));
    // Shared because std::function needs a copyable handler and PartialFile cannot be copied. If
    // this coroutine is destroyed while waiting, the last owner's destructor removes the file.
    auto file = std::make_shared<PartialFile>(fd, target);

    auto handler = [file, &updater, version, url, target](const DownloadEvent& event) -> Expected<void> {
        const auto* chunk = std::get_if<download_events::Chunk>(&event);
        if (!chunk)
            return {};
        // Written before it is reported, so the Downloading state counts only bytes already handed
        // to the file.
        if (auto written = file->write(chunk->data); !written)
            return written;
        updater.set_state(states::Downloading { version, url, chunk->downloaded_bytes, chunk->total_bytes, target });
        return {};
    };
    const service_core::client::HttpClient http(updater.settings.service.http);
    auto downloading = stream_download(http, *updater.pool, url.text(), updater.settings.max_installer_bytes,
                                       std::move(handler));
    auto streamed = co_await std::move(downloading);
    if (!streamed) {
        // Explicit, because a remaining copy of the handler could keep the file alive past this
        // return.
        file->discard();
        co_return streamed.error();
    }
    // The file must be closed before its path is handed on, since Linux refuses to execute a file
    // that is open for writing.
    if (auto finished = file->finish(); !finished) {
        file->discard();
        co_return finished.error();
    }
    co_return target;
}

asio::awaitable<Expected<void>> download_and_install_update(Updater& updater, service_core::Url url, std::string version) {
    auto downloading = download_installer(updater, std::move(url), version);
    auto path = co_await std::move(downloading);
    if (!path)
        co_return path.error();
    auto installing = install_and_verify(updater, std::move(*path), std::move(version));
    co_return co_await std::move(installing);
}

} // namespace updater
