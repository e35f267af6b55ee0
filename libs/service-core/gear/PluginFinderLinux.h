#pragma once
// The Linux finder: VST3 bundles (folders ending in .vst3) in ~/.vst3, /usr/local/lib/vst3 and
// /usr/lib/vst3. Further copies of a bundle are found by walking those folders and reading each bundle's
// CFBundleIdentifier; bundles without a readable Info.plist are skipped.

#include "PluginFinder.h"

namespace service_core::gear {

class PluginFinderLinux final : public PluginFinder {
public:
    PluginFinderLinux() = default;
    // Searches these folders instead of the default ones.
    explicit PluginFinderLinux(std::vector<std::filesystem::path> folders) : folders(std::move(folders)) {}

    static Expected<std::vector<std::filesystem::path>> default_search_dirs();

    Expected<std::vector<std::filesystem::path>> search_dirs() const override;
    bool is_plugin_file_type(const DirEntry& entry) const override;
    asio::awaitable<Expected<std::optional<std::vector<InstalledPlugin>>>> find_extra_installed_plugins(
        BlockingPool& pool, PlatformInstallDetails detail) const override;
    std::string describe() const override { return "PluginFinderLinux"; }

private:
    std::optional<std::vector<std::filesystem::path>> folders;
};

} // namespace service_core::gear
