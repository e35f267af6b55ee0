#pragma once
// Where plug-in bundles are installed on this kind of machine and how to read them. The platform seam of
// the plug-in module: PluginFinderMacOS (the macOS folders and Spotlight's `mdfind`) and
// PluginFinderLinux (the VST3 folders, searched by walking them). Finders have no state; one instance may
// be shared by any number of threads and tasks.

#include "InstalledPlugin.h"
#include "Plugin.h"

#include "service-core/common/BlockingPool.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace service_core::gear {

inline constexpr const char* invalid_home_directory = "Invalid home directory";
inline constexpr const char* failed_to_parse_installed_plugin = "Failed to parse installed plugin";

// One entry met while walking a folder; `type` is that of the entry itself (links are not followed).
struct DirEntry {
    std::filesystem::path path;
    std::filesystem::file_type type;
};

class PluginFinder {
public:
    virtual ~PluginFinder() = default;

    virtual Expected<std::vector<std::filesystem::path>> search_dirs() const = 0;
    virtual bool is_plugin_file_type(const DirEntry& entry) const = 0;
    // Reads path + "/Contents/Info.plist"; `modified_time` stays absent.
    virtual asio::awaitable<Expected<InstalledPlugin>> parse_installed_plugin(BlockingPool& pool,
                                                                              std::string path) const;
    // Further installed copies of a bundle by its identifier; none when the detail names no identifier.
    virtual asio::awaitable<Expected<std::optional<std::vector<InstalledPlugin>>>> find_extra_installed_plugins(
        BlockingPool& pool, PlatformInstallDetails detail) const = 0;
    virtual std::string describe() const = 0;
};

// The finder of the platform this library was built for.
std::shared_ptr<const PluginFinder> platform_plugin_finder();

// True for a folder (not a link) whose UTF-8 name ends, case-sensitively, in one of the suffixes.
bool is_bundle_folder(const DirEntry& entry, const std::vector<std::string>& suffixes);

} // namespace service_core::gear
