#include "PluginFinderLinux.h"

#include "BundleWalk.h"
#include "InfoPlist.h"

#include "service-core/common/Files.h"

namespace service_core::gear {

Expected<std::vector<std::filesystem::path>> PluginFinderLinux::default_search_dirs() {
    const auto home = home_directory();
    if (!home)
        return Error(invalid_home_directory);
    return std::vector<std::filesystem::path> { *home / ".vst3", "/usr/local/lib/vst3", "/usr/lib/vst3" };
}

Expected<std::vector<std::filesystem::path>> PluginFinderLinux::search_dirs() const {
    if (folders)
        return *folders;
    return default_search_dirs();
}

bool PluginFinderLinux::is_plugin_file_type(const DirEntry& entry) const {
    static const std::vector<std::string> suffixes { ".vst3" };
    return is_bundle_folder(entry, suffixes);
}

asio::awaitable<Expected<std::optional<std::vector<InstalledPlugin>>>> PluginFinderLinux::find_extra_installed_plugins(
    BlockingPool& pool, PlatformInstallDetails detail) const {
    using Answer = std::optional<std::vector<InstalledPlugin>>;
    if (!detail.bundle_identifier)
        co_return Answer {};
    auto dirs = search_dirs();
    if (!dirs)
        co_return dirs.error();
    auto job = [this, dirs = std::move(*dirs), identifier = *detail.bundle_identifier](
                   std::stop_token stop) -> Expected<Answer> {
        std::vector<InstalledPlugin> found;
        for (const auto& folder : dirs) {
            for (const auto& bundle : find_bundles(folder, *this)) {
                if (stop.stop_requested())
                    return Error(operation_cancelled);
                auto list = read_info_plist(bundle.native());
                if (!list)
                    continue;
                auto bundle_identifier = list->string("CFBundleIdentifier");
                if (!bundle_identifier || !*bundle_identifier || **bundle_identifier != identifier)
                    continue;
                auto plugin = list->installed_plugin(bundle.native());
                if (!plugin)
                    return Error(failed_to_parse_installed_plugin, plugin.error());
                found.push_back(std::move(*plugin));
            }
        }
        return Answer(std::move(found));
    };
    co_return co_await run_blocking(pool, std::move(job));
}

} // namespace service_core::gear
