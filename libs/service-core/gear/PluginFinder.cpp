#include "PluginFinder.h"

#include "InfoPlist.h"
#include "PluginFinderLinux.h"
#include "PluginFinderMacOS.h"

#include "service-core/common/Utf8.h"

namespace service_core::gear {

asio::awaitable<Expected<InstalledPlugin>> PluginFinder::parse_installed_plugin(BlockingPool& pool,
                                                                                std::string path) const {
    auto job = [path = std::move(path)](std::stop_token) -> Expected<InstalledPlugin> {
        auto list = read_info_plist(path);
        if (!list)
            return list.error();
        return list->installed_plugin(path);
    };
    co_return co_await run_blocking(pool, std::move(job));
}

std::shared_ptr<const PluginFinder> platform_plugin_finder() {
#if defined(__APPLE__)
    return std::make_shared<PluginFinderMacOS>();
#else
    return std::make_shared<PluginFinderLinux>();
#endif
}

bool is_bundle_folder(const DirEntry& entry, const std::vector<std::string>& suffixes) {
    if (entry.type != std::filesystem::file_type::directory)
        return false;
    const std::string name = entry.path.filename().native();
    if (!is_valid_utf8(name))
        return false;
    for (const auto& suffix : suffixes) {
        if (name.ends_with(suffix))
            return true;
    }
    return false;
}

} // namespace service_core::gear
