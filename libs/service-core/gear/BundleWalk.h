#pragma once
// Finds the plug-in bundles below a folder: depth first, to any depth, in the order the file system lists
// entries. Links inside the tree are not followed (the starting folder is, when it is a link), bundles
// are never entered, and entries or folders that cannot be read are skipped without a message.

#include "PluginFinder.h"

#include <filesystem>
#include <vector>

namespace service_core::gear {

// Blocking: run it on the pool.
std::vector<std::filesystem::path> find_bundles(const std::filesystem::path& root, const PluginFinder& finder);

} // namespace service_core::gear
