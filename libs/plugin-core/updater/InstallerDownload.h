#pragma once
// Downloads the installer of an update into the installer folder, reporting every written piece as
// Downloading, and then installs it. Only https is fetched; the size is bounded by the answer's declared
// length and a setting; a download that fails or is abandoned leaves no partial file behind.

#include "Updater.h"

#include "service-core/client/HttpClient.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace updater {

inline constexpr const char* no_filename_in_url = "Unable to extract filename from URL";
inline constexpr const char* data_path_failed = "Unable to create data path";
inline constexpr const char* download_failed = "Failed to download file";
inline constexpr const char* no_content_length = "Failed to get content length";
inline constexpr const char* write_failed = "Unable to write data to file";
inline constexpr const char* installer_too_large = "Installer is larger than the allowed size";

namespace download_events {
struct Started {};
struct ResponseReceived { const service_core::client::StreamHead& head; };
struct Chunk { std::uint64_t downloaded_bytes; std::uint64_t total_bytes; std::string_view data; };
struct Finished {};
struct Failed { std::string message; };
} // namespace download_events

using DownloadEvent = std::variant<download_events::Started, download_events::ResponseReceived,
                                   download_events::Chunk, download_events::Finished, download_events::Failed>;
using DownloadHandler = std::function<service_core::Expected<void>(const DownloadEvent&)>;

// The file name an installer URL gives: the last segment of its path, escapes kept, query left out.
service_core::Expected<std::string> installer_file_name(const service_core::Url& url);

// Fetches one URL and reports it to the handler, in order; a handler error ends the download with it.
// Bodies without a declared length, or declaring more than `max_bytes`, are refused before any piece.
asio::awaitable<service_core::Expected<void>> stream_download(const service_core::client::HttpClient& http,
                                                              service_core::BlockingPool& pool, std::string url,
                                                              std::uint64_t max_bytes, DownloadHandler handler);

// The installer's path in the installer folder.
asio::awaitable<service_core::Expected<std::filesystem::path>> download_installer(Updater& updater,
                                                                                 service_core::Url url,
                                                                                 std::string version);

asio::awaitable<service_core::Expected<void>> download_and_install_update(Updater& updater, service_core::Url url,
                                                                         std::string version);

} // namespace updater
