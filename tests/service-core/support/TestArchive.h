#pragma once
// Writes installer archives (.tar.gz or .zip) whose entries the test describes, hostile ones included.

#include <archive_entry.h>

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace service_core::testing {

struct EntrySpec {
    std::string path;
    mode_t type = AE_IFREG;
    mode_t perm = 0644;
    std::string content;
    std::string link;   // symlink target or, with type 0, a hard link target
};

std::filesystem::path write_archive(const std::filesystem::path& file, bool zip, const std::vector<EntrySpec>& entries);

} // namespace service_core::testing
