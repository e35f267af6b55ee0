#pragma once
// What the updater is doing, as one value: reported to the page as JSON after every change and written
// into log texts in its readable form. A value type: copied whenever it is published or saved.

#include "service-core/common/Error.h"
#include "service-core/common/Url.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace updater {

namespace states {
struct Idle {};
struct UpToDate {};
struct Checking { bool manual = false; };
struct ReadyToDownload { std::string version; service_core::Url url; };
struct Downloading {
    std::string version;
    service_core::Url url;
    std::uint64_t downloaded_bytes = 0;
    std::uint64_t total_bytes = 0;
    std::filesystem::path path;
};
struct ReadyToInstall { std::string version; std::filesystem::path path; };
struct Installing { std::string version; std::filesystem::path path; };
struct ReadyToRelaunch { std::string version; };
struct Error { std::string message; };
} // namespace states

using UpdaterState = std::variant<states::Idle, states::UpToDate, states::Checking, states::ReadyToDownload,
                                  states::Downloading, states::ReadyToInstall, states::Installing,
                                  states::ReadyToRelaunch, states::Error>;

inline constexpr const char* invalid_utf8_path = "path contains invalid UTF-8 characters";

// Compact JSON, "state" first and the variant's fields after it in their order, e.g.
// {"state":"checking","manual":false}. Fails only on a path that is not UTF-8.
service_core::Expected<std::string> to_json(const UpdaterState& state);

// The readable form for logs: Idle, Checking { manual: true }, ReadyToInstall { version: "1.0.0", path: "/x" };
// a URL in it as url_for_log gives it (the JSON keeps the whole URL).
std::string debug_string(const UpdaterState& state);

// A report of to_json as logs may show it: its "url" through url_for_log, everything else as it was.
std::string json_for_log(std::string_view state_json);

} // namespace updater
