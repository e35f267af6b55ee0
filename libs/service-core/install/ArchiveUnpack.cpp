#include "ArchiveUnpack.h"

#include "service-core/common/BlockingPool.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace service_core::install {
namespace {

namespace fs = std::filesystem;

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<archive, decltype(&archive_write_free)>;

Error archive_error(archive* handle) {
    const char* text = archive_error_string(handle);
    return Error(text ? text : "unknown archive error");
}

Expected<UnpackedFolder> make_private_folder() {
    std::string pattern = (temporary_folder() / unpacked_folder_prefix).native() + "XXXXXX";
    if (!::mkdtemp(pattern.data()))   // mode 0700
        return Error("Unable to create a folder for the installer", os_error(errno));
    auto lock = FolderLock::lock(pattern);
    if (!lock) {
        ::rmdir(pattern.c_str());
        return Error("Unable to lock the folder for the installer", lock.error());
    }
    return UnpackedFolder { fs::path(pattern), std::move(*lock) };
}

// Counts what the unpack has written against its limits.
struct Budget {
    UnpackLimits limits;
    const std::string& archive_path;
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;   // of the entries finished so far

    Expected<void> take_entry() {
        if (++entries > limits.max_entries)
            return Error("Installer archive " + archive_path + " holds more than " + std::to_string(limits.max_entries) +
                         " entries");
        return {};
    }
    // A file's extent so far (a block's end; blocks may skip ahead), added to the finished entries.
    Expected<void> check_bytes(std::uint64_t extent) const {
        if (extent > limits.max_bytes || bytes > limits.max_bytes - extent)
            return Error("Installer archive " + archive_path + " unpacks to more than " + std::to_string(limits.max_bytes) +
                         " bytes");
        return {};
    }
};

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

// The bytes written, or why the copy stopped: libarchive's reason under `failure`, or the passed limit.
Expected<std::uint64_t> copy_data(archive* reader, archive* writer, const Budget& budget, const std::string& failure,
                                  std::stop_token stop) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    std::uint64_t extent = 0;
    for (;;) {
        if (stop.stop_requested())
            return Error(operation_cancelled);
        const int result = archive_read_data_block(reader, &block, &size, &offset);
        if (result == ARCHIVE_EOF)
            return extent;
        if (result < ARCHIVE_WARN)
            return Error(failure, archive_error(reader));
        if (offset < 0)
            return Error(failure, Error("a block lies before the file's start"));
        extent = std::max<std::uint64_t>(extent, static_cast<std::uint64_t>(offset) + size);
        if (auto within = budget.check_bytes(extent); !within)
            return within.error();
        if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN)
            return Error(failure, archive_error(writer));
    }
}

Expected<void> unpack_into(const std::string& archive_path, const fs::path& folder, UnpackLimits limits,
                           std::stop_token stop) {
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

    Budget budget { limits, archive_path };
    archive_entry* entry = nullptr;
    for (;;) {
        if (stop.stop_requested())
            return Error(operation_cancelled);
        const int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF)
            return {};
        if (next < ARCHIVE_WARN)
            return Error("Unable to read installer archive " + archive_path, archive_error(reader.get()));
        if (auto counted = budget.take_entry(); !counted)
            return counted.error();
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
        const std::uint64_t declared = !is_folder && archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0
            ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
        if (auto within = budget.check_bytes(declared); !within)
            return within.error();
        // Folders stay enterable and removable for this user whatever the archive says.
        archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0777) | (is_folder ? 0700 : 0600));
        archive_entry_set_pathname(entry, (folder / *relative).c_str());
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            return Error("Unable to unpack \"" + shown + "\" from installer archive " + archive_path,
                         archive_error(writer.get()));
        if (!is_folder) {
            auto copied = copy_data(reader.get(), writer.get(), budget,
                                    "Unable to unpack \"" + shown + "\" from installer archive " + archive_path, stop);
            if (!copied)
                return copied.error();
            budget.bytes += std::max(*copied, declared);   // a file ends at its declared size
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            return Error("Unable to unpack \"" + shown + "\" from installer archive " + archive_path,
                         archive_error(writer.get()));
    }
}

} // namespace

fs::path temporary_folder() {
    const char* base = std::getenv("TMPDIR");
    return fs::path(base && *base ? base : "/tmp");
}

Expected<UnpackedFolder> unpack_archive_to_private_folder(const std::string& archive_path, UnpackLimits limits,
                                                          std::stop_token stop) {
    auto folder = make_private_folder();
    if (!folder)
        return folder.error();
    if (auto unpacked = unpack_into(archive_path, folder->path, limits, stop); !unpacked) {
        std::error_code ignored;
        fs::remove_all(folder->path, ignored);
        return unpacked.error();
    }
    return folder;
}

} // namespace service_core::install
