#include "TestArchive.h"

#include <archive.h>

namespace service_core::testing {

namespace fs = std::filesystem;

fs::path write_archive(const fs::path& file, bool zip, const std::vector<EntrySpec>& entries) {
    archive* out = archive_write_new();
    if (zip) {
        archive_write_set_format_zip(out);
    } else {
        archive_write_set_format_pax_restricted(out);
        archive_write_add_filter_gzip(out);
    }
    archive_write_open_filename(out, file.c_str());
    for (const auto& spec : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, spec.path.c_str());
        if (spec.type == 0) {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, spec.link.c_str());
        } else {
            archive_entry_set_filetype(entry, spec.type);
        }
        archive_entry_set_perm(entry, spec.perm);
        if (spec.type == AE_IFLNK)
            archive_entry_set_symlink(entry, spec.link.c_str());
        if (spec.type == AE_IFREG)
            archive_entry_set_size(entry, static_cast<la_int64_t>(spec.content.size()));
        archive_write_header(out, entry);
        if (spec.type == AE_IFREG)
            archive_write_data(out, spec.content.data(), spec.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(out);
    archive_write_free(out);
    return file;
}

} // namespace service_core::testing
