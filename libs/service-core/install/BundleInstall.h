#pragma once
// Puts bundles into the plug-in folder all or none. Each is first copied beside its target under a
// staging name (locked while it is there, see InstallLeftovers.h): folders and files with an execute bit
// get 0755, other files 0644, before the file-creation mask and whatever the source's modes say, and a
// link or special file fails the copy. Then all are swapped in by renames, so a complete bundle is under
// each target name at every moment; a failed rename swaps back those already in. The replaced versions
// are removed last.

#include "service-core/common/Error.h"

#include <filesystem>
#include <stop_token>
#include <vector>

namespace service_core::install {

// Blocking. The bundles' names must differ.
Expected<void> install_bundles(const std::vector<std::filesystem::path>& bundles,
                               const std::filesystem::path& plugin_folder, std::stop_token stop = {});

} // namespace service_core::install
