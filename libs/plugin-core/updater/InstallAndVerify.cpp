/*
 * Installs a downloaded plugin bundle and then checks that the system really finds it at the
 * expected version. The install runs first, then a scan of the installed plugins, which is matched
 * against the pending install details. The outcome reaches the rest of the updater through its
 * state, while the returned value carries errors from the steps themselves. Installing and
 * clearing leftovers both resolve their target through plugin_folder(), so they work on the same
 * place.
 */
#include "InstallAndVerify.h"

#include "service-core/common/Files.h"
#include "service-core/gear/PluginFinderLinux.h"
#include "service-core/gear/PluginScan.h"
#include "service-core/install/InstallLeftovers.h"
#include "service-core/install/Installer.h"

#include <tracing/Tracing.h>

namespace updater {

using service_core::Error;
using service_core::Expected;
namespace gear = service_core::gear;

namespace {

constexpr const char* instrument_bundle = "Brisel Pellix.vst3";
constexpr const char* analyzer_bundle = "Brisel Pellix Listener.vst3";

// The finder the verification asks; on Linux it looks in the folder the installer wrote into first.
std::shared_ptr<const gear::PluginFinder> verification_finder(const std::filesystem::path& installed_into) {
#if defined(__APPLE__)
    (void) installed_into;
    return gear::platform_plugin_finder();
#else
    // The system folders follow, so a copy outside the install folder can be found too.
    return std::make_shared<gear::PluginFinderLinux>(
        std::vector<std::filesystem::path> { installed_into, "/usr/local/lib/vst3", "/usr/lib/vst3" });
#endif
}

} // namespace

// A folder from the settings wins, and the home directory is then not looked up at all, so a
// missing home is an error only without that setting.
Expected<std::filesystem::path> plugin_folder(const UpdaterSettings& settings) {
    if (settings.plugin_folder)
        return *settings.plugin_folder;
    const auto home = service_core::home_directory();
    if (!home)
        return Error(gear::invalid_home_directory);
    return *home / ".vst3";
}

// Only the instrument is tied to the version being installed; the analyzer's entry names none.
std::vector<service_core::install::AcceptedBundle> edition_bundles(const std::string& version) {
    return { { instrument_bundle, "com.brisel.pellix", version }, { analyzer_bundle, "com.brisel.pellix-listener", std::nullopt } };
}

// Best effort: without a plugin folder nothing is done, and the result of the removal is dropped.
void remove_install_leftovers(const UpdaterSettings& settings) {
    auto folder = plugin_folder(settings);
    if (!folder)
        return;
    (void) service_core::install::remove_install_leftovers(*folder, { instrument_bundle, analyzer_bundle },
                                                           settings.leftover_min_age);
}

asio::awaitable<Expected<void>> install_and_verify(Updater& updater, std::filesystem::path installer, std::string version) {
    // Set before the first step that can fail; the error returns below do not change it again.
    updater.set_state(states::Installing { version, installer });
    auto folder = plugin_folder(updater.settings);
    if (!folder)
        co_return folder.error();
    // Coroutine calls are made into named operations before they are awaited: GCC 12 may destroy the
    // temporaries of an awaited call expression twice.
    auto installing = service_core::install::install_file(
        *updater.pool, installer,
        { *folder, updater.settings.macos_signer_team_id, edition_bundles(version), updater.settings.unpack_limits });
    auto installed_file = co_await std::move(installing);
    if (!installed_file)
        co_return installed_file.error();
    // Checked only after the install, so this error means the files were installed but there is
    // nothing to verify them against.
    if (!updater.pending_install_details)
        co_return Error(verify_failed, Error(no_install_details));

    const auto finder = verification_finder(*folder);
    auto scanning = gear::get_all_installed_plugins(*updater.pool, finder);
    const auto installed = co_await std::move(scanning);
    std::vector<gear::InstalledPlugin> matching;
    for (const auto& detail : *updater.pending_install_details) {
        auto finding = gear::find_installed_plugin(*updater.pool, detail, installed, finder);
        auto found = co_await std::move(finding);
        matching.insert(matching.end(), found.begin(), found.end());
    }
    tracing::debug(log_target, "Installed plugins matching install details: " + gear::debug_string(matching));
    // One match with an equal version is enough: for version 1.4.0, matches at 1.3.9 and 1.4.0
    // verify, while 1.3.9 alone or no match does not.
    const bool verified = std::any_of(matching.begin(), matching.end(),
                                      [&version](const gear::InstalledPlugin& plugin) { return plugin.version == version; });
    if (verified)
        updater.set_state(states::ReadyToRelaunch { version });
    else
        updater.set_state(states::ReadyToInstall { version, installer });
    // Also reached when verification found no match, so callers must read the state to tell the
    // two outcomes apart.
    co_return Expected<void> {};
}

} // namespace updater
