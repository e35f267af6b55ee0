/*
 * Asks the service whether it has a newer version for this platform and publishes the answer as
 * the updater's state. check_for_update sets Checking, and ask_service then goes from the plugin
 * list through the version comparison and the install details to the installer URL. A failure is
 * returned to the caller without a further state being set here.
 */
#include "UpdateCheck.h"

#include "InstallerDownload.h"

#include "service-core/gear/PluginRequests.h"

#include <tracing/Tracing.h>

namespace updater {

using service_core::Error;
using service_core::Expected;
namespace gear = service_core::gear;

namespace {

struct Found {
    std::string version;
    service_core::Url url;
};

// Everything between the shared hold of the client and the final state; none when up to date.
asio::awaitable<Expected<std::optional<Found>>> ask_service(Updater& updater) {
    const auto platform = gear::current_platform();
    const std::string platform_key(gear::platform_text(platform));
    auto shared = updater.client;
    // Held until ask_service returns, so both requests run under one shared hold, and it is
    // released before the final state is set.
    auto hold = co_await shared->lock.lock_shared();

    auto plugins = co_await gear::fetch_my_plugins(shared->client, *updater.pool);
    if (!plugins)
        co_return plugins.error();
    const auto plugin = std::find_if(plugins->begin(), plugins->end(),
                                     [](const gear::Plugin& p) { return p.display_name == plugin_display_name; });
    if (plugin == plugins->end())
        co_return Error(plugin_not_found);
    const auto latest = plugin->latest_versions.find(platform_key);
    if (latest == plugin->latest_versions.end())
        co_return Error(no_version_for_os);
    tracing::debug(log_target, "Found plugin: " + gear::debug_string(*plugin));
    tracing::debug(log_target, "Comparing plugin versions: " + latest->second + ", " + updater.current_version.to_string());
    auto latest_version = gear::SemVer::parse(latest->second);
    if (!latest_version)
        co_return Error(latest_not_semver, latest_version.error());
    // Compared as parsed versions, not as text: 1.10.0 is newer than 1.9.0, while an equal or
    // older version counts as up to date.
    if (!(*latest_version > updater.current_version))
        co_return std::optional<Found> {};

    const auto details = plugin->install_details.find(platform_key);
    if (details == plugin->install_details.end())
        co_return Error(no_install_details_for_os);
    // Kept on the updater because ReadyToDownload carries only the version and the URL.
    updater.pending_install_details = details->second;

    // Named before it is awaited: GCC 12 may destroy the temporaries of an awaited call expression twice.
    const std::string plugin_id = std::to_string(plugin->id);
    auto asking = gear::fetch_installer_url(shared->client, *updater.pool, plugin_id, platform);
    auto url = co_await std::move(asking);
    if (!url)
        co_return Error(no_updater_url, url.error());
    // The download is written to the installer folder under this name.
    const auto name = installer_file_name(*url);
    if (!name)
        co_return name.error();
    // A URL ending in a slash gives an empty name, and "." and ".." name directories, so such an
    // update is refused before it is offered.
    if (name->empty() || *name == "." || *name == "..")
        co_return Error(installer_url_without_file);
    // Passes on the service's own version text, not the parsed form, because the check after
    // installing looks for that text.
    co_return std::optional<Found>(Found { latest->second, std::move(*url) });
}

} // namespace

asio::awaitable<Expected<void>> check_for_update(Updater& updater, bool manual) {
    updater.set_state(states::Checking { manual });
    auto found = co_await ask_service(updater);
    if (!found)
        co_return found.error();
    if (!*found)
        updater.set_state(states::UpToDate {});
    else
        updater.set_state(states::ReadyToDownload { std::move((*found)->version), std::move((*found)->url) });
    co_return Expected<void> {};
}

} // namespace updater
