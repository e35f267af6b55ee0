#include "ArchiveUnpack.h"

#include "service-core/common/BlockingPool.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace service_core::install {
namespace {

namespace fs = std::filesystem;

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<archive, decltype(&archive_write_free)>;

Error archive_error(archive* handle) {
    const char* text = archive_error_string(handle);
    return Error(text ? text : "unknown archive error");
}

Expected<fs::path> make_private_folder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/brisel-image-XXXXXX";
    if (!::mkdtemp(pattern.data()))   // mode 0700
        return Error("Unable to create a folder for the installer", os_error(errno));
    return fs::path(pattern);
}

// The entry's path below the folder, or why it is refused: absolute paths and ".." components would
// reach outside; "." components are dropped, and the folder itself gives an empty path.
Expected<fs::path> relative_entry_path(const char* name) {
    if (!name || !*name)
        return Error("it has no usable name");
    const fs::path path(name);
    if (path.is_absolute())
        return Error("its path is absolute");
    fs::path relative;
    for (const auto& component : path) {
        if (component == "..")
            return Error("its path leaves the image folder");
        if (component != "." && !component.empty())
            relative /= component;
    }
    return relative;
}

Expected<void> check_entry_kind(archive_entry* entry) {
    if (archive_entry_hardlink(entry) || archive_entry_filetype(entry) == AE_IFLNK)
        return Error("it is a link");
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR)
        return Error("it is a device or another special file");
    if (archive_entry_mode(entry) & (S_ISUID | S_ISGID))
        return Error("it is a setuid or setgid file");
    return {};
}

Expected<void> copy_data(archive* reader, archive* writer) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int result = archive_read_data_block(reader, &block, &size, &offset);
        if (result == ARCHIVE_EOF)
            return {};
        if (result < ARCHIVE_WARN)
            return archive_error(reader);
        if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN)
            return archive_error(writer);
    }
}

Expected<void> unpack_into(const std::string& archive_path, const fs::path& folder, std::stop_token stop) {
    ReadArchive reader(archive_read_new(), &archive_read_free);
    WriteArchive writer(archive_write_disk_new(), &archive_write_free);
    if (!reader || !writer)
        return Error("Unable to read installer archive " + archive_path + ": out of memory");
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_zip(reader.get());
    archive_read_support_filter_gzip(reader.get());
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_filename(reader.get(), archive_path.c_str(), 65536) != ARCHIVE_OK)
        return Error("Unable to read installer archive " + archive_path, archive_error(reader.get()));

    archive_entry* entry = nullptr;
    for (;;) {
        if (stop.stop_requested())
            return Error(operation_cancelled);
        const int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF)
            return {};
        if (next < ARCHIVE_WARN)
            return Error("Unable to read installer archive " + archive_path, archive_error(reader.get()));
        const char* name = archive_entry_pathname(entry);
        const std::string shown = name ? name : "";
        auto relative = relative_entry_path(name);
        auto kind = relative ? check_entry_kind(entry) : Expected<void>();
        const Error* refusal = !relative ? &relative.error() : !kind ? &kind.error() : nullptr;
        if (refusal)
            return Error("Refusing entry \"" + shown + "\" of installer archive " + archive_path + ": " + refusal->message);
        if (relative->empty())
            continue;   // the archive's own top folder
        const bool is_folder = archive_entry_filetype(entry) == AE_IFDIR;
        // Folders stay enterable and removable for this user whatever the archive says.
        archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0777) | (is_folder ? 0700 : 0600));
        archive_entry_set_pathname(entry, (folder / *relative).c_str());
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            return Error("Unable to unpack \"" + shown + "\" from installer archive " + archive_path,
                         archive_error(writer.get()));
        if (!is_folder) {
            if (auto copied = copy_data(reader.get(), writer.get()); !copied)
                return Error("Unable to unpack \"" + shown + "\" from installer archive " + archive_path, copied.error());
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            return Error("Unable to unpack \"" + shown + "\" from installer archive " + archive_path,
                         archive_error(writer.get()));
    }
}

} // namespace

Expected<fs::path> unpack_archive_to_private_folder(const std::string& archive_path, std::stop_token stop) {
    auto folder = make_private_folder();
    if (!folder)
        return folder.error();
    if (auto unpacked = unpack_into(archive_path, *folder, stop); !unpacked) {
        std::error_code ignored;
        fs::remove_all(*folder, ignored);
        return unpacked.error();
    }
    return folder;
}

} // namespace service_core::install
