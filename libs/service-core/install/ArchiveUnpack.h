#pragma once
// Unpacks an installer archive (.tar.gz or .zip) into a new folder that only this user can enter, for
// the Linux form of an attached image. Only plain files and folders are written, each inside that folder;
// any other entry fails the whole unpack, and so does an archive that unpacks to more bytes or entries
// than its limits; a failed unpack leaves nothing behind. The folder stays locked while it is used.

#include "InstallLeftovers.h"

#include "service-core/common/Error.h"

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>

namespace service_core::install {

inline constexpr const char* unpacked_folder_prefix = "brisel-image-";

struct UnpackLimits {
    std::uint64_t max_bytes = std::uint64_t(1) << 30;   // the sum of the unpacked files' sizes
    std::uint64_t max_entries = 10000;                  // files and folders, the archive's own top folder included
};

struct UnpackedFolder {
    std::filesystem::path path;
    FolderLock lock;
};

// $TMPDIR, else /tmp.
std::filesystem::path temporary_folder();

// Blocking. The folder is created below the temporary folder; the caller removes it.
Expected<UnpackedFolder> unpack_archive_to_private_folder(const std::string& archive_path, UnpackLimits limits = {},
                                                          std::stop_token stop = {});

} // namespace service_core::install
