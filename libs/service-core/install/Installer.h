#pragma once
// Installs a downloaded installer. What an installer may be depends on the platform:
//  - Linux: an archive (.tar.gz, .tgz or .zip) holding one or more .vst3 bundles. It is unpacked into a
//    private folder within its limits (DiskImage::unpack); every bundle in it must be an accepted one and
//    whole (BundleCheck.h), else nothing is installed; then all are put into the plug-in folder together
//    (BundleInstall.h), so a failed install leaves the old versions in place. Nothing from the archive is
//    run by the install.
//  - macOS: a disk image (.dmg, its applications copied with `ditto`, or its first package opened) or a
//    package (.pkg, opened with `open -W`), each package or application checked for its signer first.
// Child processes are started by name without a shell and always waited for.

#include "BundleCheck.h"
#include "DiskImage.h"

#include "service-core/common/BlockingPool.h"
#include "service-core/common/Error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service_core::install {

inline constexpr const char* unsupported_extension = "Unsupported file extension: ";
inline constexpr const char* path_not_utf8 = "Failed to convert installer path to string";

struct InstallSettings {
    std::filesystem::path plugin_folder;          // Linux: where bundles go (the user's ~/.vst3)
    std::string signer_team_id;                   // macOS: the team an installer must be signed by
    std::vector<AcceptedBundle> accepted_bundles; // Linux: the only bundles an archive may hold
    UnpackLimits unpack_limits;                   // Linux: what an archive may unpack to
};

// The lower-cased text after the last "." of the path's last component; empty when there is none (or
// only a leading one).
std::string lowercase_extension(const std::filesystem::path& path);

asio::awaitable<Expected<void>> install_file(BlockingPool& pool, std::filesystem::path installer,
                                             InstallSettings settings);

// Linux.
asio::awaitable<Expected<void>> install_archive(BlockingPool& pool, std::string path, InstallSettings settings);

// macOS.
asio::awaitable<Expected<void>> install_dmg(BlockingPool& pool, std::string path, std::string signer_team_id);
asio::awaitable<Expected<void>> install_pkg(BlockingPool& pool, std::string path, bool wait, std::string signer_team_id);

// The target of the first of the paths that is a symbolic link with a readable target, as stored.
std::optional<std::filesystem::path> first_symlink_target(const std::vector<std::filesystem::path>& paths);
// The paths whose extension (not lower-cased) is exactly `extension`, in order.
std::vector<std::filesystem::path> paths_with_extension(const std::vector<std::filesystem::path>& paths,
                                                        std::string_view extension);

} // namespace service_core::install
