#include "DiskImage.h"

#include "ArchiveUnpack.h"

#include "service-core/common/Process.h"
#include "service-core/common/Text.h"

#include "tracing/Tracing.h"

#include <filesystem>

namespace service_core::install {
namespace {

constexpr std::string_view log_target = "service_core::install";

std::vector<std::string_view> split_tabs(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const auto tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos)
            return fields;
        line.remove_prefix(tab + 1);
    }
}

void log_unmount_failure(const std::string& image_path, const Error& failure) {
    tracing::error(log_target, "Failed to unmount disk image at " + image_path + ": " + failure.message);
}

} // namespace

Expected<MountInfo> DiskImage::mount_info_from_hdiutil_output(std::string_view output) {
    for (const auto line : split_lines(output)) {
        const auto fields = split_tabs(line);
        if (fields.size() != 3 || trim(fields[2]).empty())
            continue;
        return MountInfo { std::string(fields[0]), std::string(fields[1]), std::string(trim(fields[2])) };
    }
    return Error(no_partition_info);
}

DiskImage DiskImage::attached(std::string image_path, MountInfo mount, BlockingPool& reaper) {
    return DiskImage(std::move(image_path), std::move(mount), Release::hdiutil_detach, &reaper);
}

asio::awaitable<Expected<DiskImage>> DiskImage::unpack(BlockingPool& pool, std::string archive_path, UnpackLimits limits) {
    auto job = [archive_path, limits](std::stop_token stop) {
        return unpack_archive_to_private_folder(archive_path, limits, stop);
    };
    auto folder = co_await run_blocking(pool, std::move(job));
    if (!folder)
        co_return folder.error();
    co_return DiskImage(std::move(archive_path), MountInfo { {}, {}, folder->path.native() }, Release::remove_folder, nullptr,
                        std::move(folder->lock));
}

DiskImage::DiskImage(std::string image_path, MountInfo mount, Release release, BlockingPool* reaper,
                     std::optional<FolderLock> lock)
    : path(std::move(image_path)), mount(std::move(mount)), release(release), reaper(reaper), folder_lock(std::move(lock)) {}

DiskImage::DiskImage(DiskImage&& other) noexcept
    : path(std::move(other.path)), mount(std::move(other.mount)), release(std::exchange(other.release, Release::none)),
      reaper(other.reaper), folder_lock(std::move(other.folder_lock)) {}

DiskImage& DiskImage::operator=(DiskImage&& other) noexcept {
    if (this != &other) {
        release_image();
        path = std::move(other.path);
        mount = std::move(other.mount);
        release = std::exchange(other.release, Release::none);
        reaper = other.reaper;
        folder_lock = std::move(other.folder_lock);
    }
    return *this;
}

DiskImage::~DiskImage() { release_image(); }

void DiskImage::release_image() noexcept {
    const Release action = std::exchange(release, Release::none);
    try {
        if (action == Release::hdiutil_detach) {
            auto child = start_inheriting("hdiutil", { "detach", "-force", mount.mount_point });
            if (!child) {
                log_unmount_failure(path, child.error());
                return;
            }
            asio::post(*reaper, [pid = *child] { (void)wait_for_exit(pid); });
        } else if (action == Release::remove_folder) {
            std::error_code failure;
            std::filesystem::remove_all(mount.mount_point, failure);
            if (failure)
                log_unmount_failure(path, os_error(failure.value()));
            folder_lock.reset();   // only once the folder is gone
        }
    } catch (...) {
        // Release must not throw; only allocation can fail here, and the image then stays as it is.
    }
}

} // namespace service_core::install
