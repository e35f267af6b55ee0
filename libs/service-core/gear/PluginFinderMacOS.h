#pragma once
// The macOS finder: the system's and the user's Audio/Plug-Ins folders and /Applications; bundles end in
// .component, .vst, .vst3, .clap or .app; further copies are found with Spotlight's `mdfind`.

#include "PluginFinder.h"

namespace service_core::gear {

inline constexpr const char* failed_to_execute_mdfind = "Failed to execute mdfind";
inline constexpr const char* mdfind_output_not_utf8 = "mdfind output should be valid UTF-8";

class PluginFinderMacOS final : public PluginFinder {
public:
    // /Library/Audio/Plug-Ins/{VST,VST3,Components,CLAP}, the same below the home folder, /Applications.
    static Expected<std::vector<std::filesystem::path>> default_search_dirs();

    Expected<std::vector<std::filesystem::path>> search_dirs() const override { return default_search_dirs(); }
    bool is_plugin_file_type(const DirEntry& entry) const override;
    // Runs `mdfind "kMDItemCFBundleIdentifier == '<id>'"` and reads every line of its output as a bundle.
    asio::awaitable<Expected<std::optional<std::vector<InstalledPlugin>>>> find_extra_installed_plugins(
        BlockingPool& pool, PlatformInstallDetails detail) const override;
    std::string describe() const override { return "PluginFinderMacOS"; }
};

} // namespace service_core::gear
