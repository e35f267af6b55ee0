#pragma once
// Runs a downloaded installer and then looks whether the new version is on disk: Installing while it
// runs, then ReadyToRelaunch when a bundle of an install detail has the update's version text, else
// ReadyToInstall (the installer ran, the version was not found). A failure sets nothing after Installing.

#include "Updater.h"

#include "service-core/install/BundleCheck.h"

#include <filesystem>
#include <string>
#include <vector>

namespace updater {

inline constexpr const char* verify_failed = "Unable to verify after install";
inline constexpr const char* no_install_details = "No install details available to verify installation";

asio::awaitable<service_core::Expected<void>> install_and_verify(Updater& updater, std::filesystem::path installer,
                                                                 std::string version);

// The user's VST3 folder the Linux installer writes into: the setting, else ~/.vst3.
service_core::Expected<std::filesystem::path> plugin_folder(const UpdaterSettings& settings);

// The two editions' bundles, the only ones an installer may hold; the instrument's must carry the
// update's version.
std::vector<service_core::install::AcceptedBundle> edition_bundles(const std::string& version);

// Blocking: removes what an install killed earlier left behind (InstallLeftovers.h).
void remove_install_leftovers(const UpdaterSettings& settings);

} // namespace updater
