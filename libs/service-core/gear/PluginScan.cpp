#include "PluginScan.h"

#include "BundleWalk.h"

#include "service-core/common/DebugFormat.h"
#include "service-core/common/Utf8.h"

#include <tracing/Tracing.h>

#include <sys/stat.h>

namespace service_core::gear {
namespace {

namespace fs = std::filesystem;

constexpr const char* log_target = "service_core::gear::plugins";

tracing::Field field(std::string name, std::string value) { return { std::move(name), std::move(value) }; }

// Paths compared component by component: doubled and trailing separators and "." after the first
// component make no difference; ".." is compared as written.
std::vector<std::string> path_components(const fs::path& path) {
    std::vector<std::string> components;
    bool first = true;
    for (const auto& part : path) {
        const std::string text = part.native();
        if (text.empty() || (!first && text == "."))
            continue;
        components.push_back(text);
        first = false;
    }
    return components;
}

bool matches(const PlatformInstallDetails& detail, const InstalledPlugin& plugin) {
    if (!detail.filename)
        return false;
    const std::string last = plugin.path.filename().native().empty() ? fs::path(plugin.path.native()).parent_path().filename().native()
                                                                        : plugin.path.filename().native();
    if (last.empty() || !is_valid_utf8(last) || last != *detail.filename)
        return false;
    if (const auto minimum = detail.min_semver_version())
        return plugin.semver_version() >= *minimum;
    return true;
}

} // namespace

asio::awaitable<std::vector<fs::path>> list_all_plugin_files(BlockingPool& pool, std::shared_ptr<const PluginFinder> finder) {
    const tracing::Span span(tracing::Level::debug, log_target, "list_all_plugin_files", { field("finder", finder->describe()) });
    std::vector<fs::path> all;
    auto dirs = finder->search_dirs();
    if (!dirs)
        co_return all;
    for (const auto& folder : *dirs) {
        auto walk = [folder, finder](std::stop_token) -> Expected<std::vector<fs::path>> {
            auto bundles = find_bundles(folder, *finder);
            for (const auto& bundle : bundles)
                tracing::debug(log_target, "Found plugin directory: " + debug_quoted(bundle.native()) +
                                               ", skipping rest of directory");
            return bundles;
        };
        // Named before it is awaited: GCC 12 may destroy the temporaries of an awaited call twice.
        auto walking = run_blocking(pool, std::move(walk));
        auto found = co_await std::move(walking);
        if (found)
            all.insert(all.end(), found->begin(), found->end());
    }
    co_return all;
}

asio::awaitable<Expected<void>> fill_modified_time(BlockingPool& pool, InstalledPlugin& plugin) {
    auto job = [path = plugin.path](std::stop_token) -> Expected<std::chrono::system_clock::time_point> {
        std::error_code failure;
        const auto status = fs::status(path, failure);
        if (failure || !fs::exists(status))
            return Error(metadata_failed, os_error(failure ? failure.value() : ENOENT));
        const auto time = fs::last_write_time(path, failure);
        if (failure)
            return Error(modified_time_failed, os_error(failure.value()));
        return std::chrono::file_clock::to_sys(time);
    };
    auto reading = run_blocking(pool, std::move(job));
    auto time = co_await std::move(reading);
    if (!time) {
        if (time.error().message == background_task_failed)
            co_return Error(metadata_failed, time.error());
        co_return time.error();
    }
    plugin.modified_time = *time;
    co_return Expected<void> {};
}

asio::awaitable<std::vector<InstalledPlugin>> get_all_installed_plugins(BlockingPool& pool,
                                                                      std::shared_ptr<const PluginFinder> finder) {
    const tracing::Span span(tracing::Level::debug, log_target, "get_all_installed_plugins", { field("finder", finder->describe()) });
    std::vector<InstalledPlugin> plugins;
    auto listing = list_all_plugin_files(pool, finder);
    const auto paths = co_await std::move(listing);
    for (const auto& path : paths) {
        auto parsing = finder->parse_installed_plugin(pool, path.native());
        auto plugin = co_await std::move(parsing);
        if (!plugin)
            continue;
        auto filling = fill_modified_time(pool, *plugin);
        if (!co_await std::move(filling))
            continue;
        plugins.push_back(std::move(*plugin));
    }
    co_return plugins;
}

asio::awaitable<std::vector<InstalledPlugin>> find_installed_plugin(BlockingPool& pool,
                                                                  const PlatformInstallDetails& detail,
                                                                  const std::vector<InstalledPlugin>& installed,
                                                                  std::shared_ptr<const PluginFinder> finder) {
    const tracing::Span span(tracing::Level::debug, log_target, "find_installed_plugin",
                             { field("detail", debug_string(detail)), field("finder", finder->describe()) });
    std::vector<InstalledPlugin> extra;
    auto asking = finder->find_extra_installed_plugins(pool, detail);
    if (auto found = co_await std::move(asking); found && *found)
        extra = std::move(**found);
    for (auto& plugin : extra) {
        auto filling = fill_modified_time(pool, plugin);
        (void) co_await std::move(filling);
    }

    std::vector<InstalledPlugin> selected;
    std::vector<std::vector<std::string>> taken;
    auto take = [&](const InstalledPlugin& plugin) {
        auto components = path_components(plugin.path);
        if (std::find(taken.begin(), taken.end(), components) != taken.end())
            return;
        taken.push_back(std::move(components));
        selected.push_back(plugin);
    };
    for (const auto& plugin : installed)
        if (matches(detail, plugin))
            take(plugin);
    for (const auto& plugin : extra)
        take(plugin);
    co_return selected;
}

} // namespace service_core::gear
