#pragma once
// One attached installer image, owned by exactly one holder; releasing it detaches the image, so every way
// out of an installation (success, failure, abandonment) detaches it.
//  - macOS: an image that `hdiutil attach` mounted. Release starts "hdiutil detach -force <mount point>"
//    and does not wait for it; its exit is collected on the blocking pool, so no zombie is left behind.
//  - Linux: the installer archive (.tar.gz or .zip) unpacked into a private temporary folder, which
//    release removes (it is locked until then, see InstallLeftovers.h). Entries that would leave that folder, links, devices and setuid or setgid files are
//    refused, and nothing is left unpacked.

#include "ArchiveUnpack.h"

#include "service-core/common/BlockingPool.h"
#include "service-core/common/Error.h"

#include <optional>
#include <string>
#include <string_view>

namespace service_core::install {

inline constexpr const char* no_partition_info = "Unable to find mounted partition info in hdiutil output";

struct MountInfo {
    std::string device;         // first tab-separated field, column spaces included
    std::string content_hint;   // second field, unchanged
    std::string mount_point;    // third field without surrounding white space
};

class DiskImage {
public:
    // The first line of `hdiutil attach` output with exactly three tab-separated fields and a third field
    // that is not blank.
    static Expected<MountInfo> mount_info_from_hdiutil_output(std::string_view output);

    // An image mounted by hdiutil; `reaper` collects the detach command's exit and must outlive it.
    static DiskImage attached(std::string image_path, MountInfo mount, BlockingPool& reaper);

    // Unpacks the archive on the pool into a new private folder below the temporary folder, which becomes
    // the mount point; the folder stays locked until release has removed it.
    static asio::awaitable<Expected<DiskImage>> unpack(BlockingPool& pool, std::string archive_path,
                                                       UnpackLimits limits = {});

    DiskImage(DiskImage&& other) noexcept;
    DiskImage& operator=(DiskImage&& other) noexcept;
    DiskImage(const DiskImage&) = delete;
    DiskImage& operator=(const DiskImage&) = delete;
    ~DiskImage();   // detaches; cannot fail (a failure to start the detach is logged)

    const std::string& image_path() const { return path; }
    const std::string& device() const { return mount.device; }
    const std::string& content_hint() const { return mount.content_hint; }
    const std::string& mount_point() const { return mount.mount_point; }

private:
    enum class Release { none, hdiutil_detach, remove_folder };
    DiskImage(std::string image_path, MountInfo mount, Release release, BlockingPool* reaper,
              std::optional<FolderLock> lock = std::nullopt);
    void release_image() noexcept;

    std::string path;
    MountInfo mount;
    Release release;
    BlockingPool* reaper;
    std::optional<FolderLock> folder_lock;
};

} // namespace service_core::install
