#pragma once
// Asks the service which version of the instrument is the newest for this platform and, when it is newer
// than the running one, where its installer lies. Moves the state to Checking, then to UpToDate or
// ReadyToDownload; on failure it sets nothing further (the runner restores the earlier state).

#include "Updater.h"

namespace updater {

inline constexpr const char* plugin_display_name = "Pellix Plugin";
inline constexpr const char* plugin_not_found = "Plugin not found in gear plugins";
inline constexpr const char* no_version_for_os = "No version for current OS";
inline constexpr const char* latest_not_semver = "Latest version is not a valid semver";
inline constexpr const char* no_install_details_for_os = "No install details for current OS";
inline constexpr const char* no_updater_url = "Unable to get updater url";
inline constexpr const char* installer_url_without_file =
    "The installer URL does not name a file: its path ends in \"/\", \".\" or \"..\"";

asio::awaitable<service_core::Expected<void>> check_for_update(Updater& updater, bool manual);

} // namespace updater
