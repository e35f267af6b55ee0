#pragma once
// After an installer has run: which plug-in bundles are installed, and which of them belong to one
// install detail of the update. None of these fail: a folder, bundle or lookup that cannot be read is
// left out of the answer.

#include "InfoPlist.h"
#include "PluginFinder.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace service_core::gear {

inline constexpr const char* modified_time_failed = "Failed to get modified time";

// Every bundle below the finder's search folders; within a folder in the order of the walk.
asio::awaitable<std::vector<std::filesystem::path>> list_all_plugin_files(BlockingPool& pool,
                                                                        std::shared_ptr<const PluginFinder> finder);

// The bundles that read as plug-ins, with their modification times.
asio::awaitable<std::vector<InstalledPlugin>> get_all_installed_plugins(BlockingPool& pool,
                                                                      std::shared_ptr<const PluginFinder> finder);

// The installed records whose file name is the detail's (and whose version reaches its minimum), then the
// further copies the finder knows by bundle identifier; each path once.
asio::awaitable<std::vector<InstalledPlugin>> find_installed_plugin(BlockingPool& pool,
                                                                  const PlatformInstallDetails& detail,
                                                                  const std::vector<InstalledPlugin>& installed,
                                                                  std::shared_ptr<const PluginFinder> finder);

asio::awaitable<Expected<void>> fill_modified_time(BlockingPool& pool, InstalledPlugin& plugin);

} // namespace service_core::gear
