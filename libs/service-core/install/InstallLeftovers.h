#pragma once
// The folders an install works in (the unpacked archive in the temporary folder, each bundle's copy
// beside its target) are locked with flock(2) for as long as the install uses them, so that a later
// updater start, in this or another process, can tell a live install from what a killed one left behind
// and remove only the latter. The lock goes with the process: a killed install leaves its folders
// unlocked.

#include "service-core/common/Error.h"
#include "service-core/common/UniqueFd.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace service_core::install {

class FolderLock {
public:
    // Locks an existing folder (not a link to one) exclusively, without waiting: a folder another open
    // holds locked fails.
    static Expected<FolderLock> lock(const std::filesystem::path& folder);

    // Unlocks when released.

private:
    explicit FolderLock(UniqueFd fd) : fd(std::move(fd)) {}
    UniqueFd fd;
};

// The name of the copy of bundle `bundle_name` that an install makes beside its target, with its random
// suffix.
std::string staging_name(const std::string& bundle_name, const std::string& suffix);

// Removes what earlier installs left: the staging copies of the named bundles in the plug-in folder and
// this user's unpacked archives in the temporary folder. A folder is left alone while any process holds
// its lock, and while it changed (its status, which a rename also changes) less than `min_age` ago, which
// covers the instant between its creation and its locking. Blocking; failures only leave a folder in place.
// Returns the folders it removed.
std::vector<std::filesystem::path> remove_install_leftovers(const std::filesystem::path& plugin_folder,
                                                            const std::vector<std::string>& bundle_names,
                                                            std::chrono::seconds min_age);

} // namespace service_core::install
