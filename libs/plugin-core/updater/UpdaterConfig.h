#pragma once
// What the core hands the updater when it creates it: the running version, the service environment, the
// product name and the installer folder, plus the settings a test or an installation may change.

#include "UpdaterClock.h"

#include "service-core/client/Settings.h"
#include "service-core/install/ArchiveUnpack.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace updater {

struct UpdaterSettings {
    // Where the service lives and which certificate authorities it is trusted by.
    service_core::client::ServiceSettings service;
    // The longest a credential update keeps its caller (the message thread) waiting for the updater; a
    // credential not taken by then still takes effect when the updater reaches it.
    std::chrono::milliseconds auth_update_wait { std::chrono::seconds(2) };
    // Installers larger than this are refused before a byte is written.
    std::uint64_t max_installer_bytes = std::uint64_t(2) << 30;
    // Linux: the VST3 folder bundles are installed into and looked for first; none: ~/.vst3.
    std::optional<std::filesystem::path> plugin_folder;
    // Linux: what an installer archive may unpack to; past it the install stops and leaves nothing.
    service_core::install::UnpackLimits unpack_limits;
    // Linux: a folder an install left (its staging copy, its unpacked archive) is removed at the next
    // start once no process holds it locked and it changed last at least this long ago.
    std::chrono::seconds leftover_min_age { 60 };
    // macOS: the team identifier an installer package or application must be signed by. The release
    // build sets it; while it is empty every package and application is refused.
    std::string macos_signer_team_id;
    std::shared_ptr<const UpdaterClock> clock = std::make_shared<SteadyUpdaterClock>();
};

struct UpdaterConfig {
    std::string current_version;
    std::uint8_t api_env = 0;   // 0 production, 1 staging, 2 local; anything else production
    std::string app_name;
    std::string installer_dir;
    UpdaterSettings settings;
};

} // namespace updater
