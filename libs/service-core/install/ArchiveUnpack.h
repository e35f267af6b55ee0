#pragma once
// Unpacks an installer archive (.tar.gz or .zip) into a new folder that only this user can enter, for
// the Linux form of an attached image. Only plain files and folders are written, each inside that folder;
// any other entry fails the whole unpack, and a failed unpack leaves nothing behind.

#include "service-core/common/Error.h"

#include <filesystem>
#include <stop_token>
#include <string>

namespace service_core::install {

// Blocking. The folder is created below $TMPDIR (else /tmp); the caller removes it.
Expected<std::filesystem::path> unpack_archive_to_private_folder(const std::string& archive_path,
                                                                 std::stop_token stop = {});

} // namespace service_core::install
