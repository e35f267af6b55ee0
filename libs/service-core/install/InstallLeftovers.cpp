#include "InstallLeftovers.h"

#include "ArchiveUnpack.h"

#include <tracing/Tracing.h>

#include <cerrno>
#include <cctype>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace service_core::install {
namespace {

namespace fs = std::filesystem;

constexpr const char* log_target = "service_core::install";
constexpr size_t suffix_length = 16;

bool is_staging_suffix(std::string_view text) {
    if (text.size() != suffix_length)
        return false;
    for (const char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// Removes the folder when nobody holds its lock, it is this user's and it is old enough.
bool remove_if_abandoned(const fs::path& folder, std::chrono::seconds min_age) {
    auto lock = FolderLock::lock(folder);
    if (!lock)
        return false;   // a live install, or not a folder of ours
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        return false;
    if (std::time(nullptr) - status.st_ctime < min_age.count())
        return false;
    std::error_code failure;
    fs::remove_all(folder, failure);
    if (failure) {
        tracing::warn(log_target, "Unable to remove " + folder.native() + ", left by an earlier install: " + failure.message());
        return false;
    }
    tracing::info(log_target, "Removed " + folder.native() + ", left by an earlier install");
    return true;
}

template <typename Matches>
void remove_matching(const fs::path& folder, Matches matches, std::chrono::seconds min_age, std::vector<fs::path>& removed) {
    std::error_code failure;
    std::vector<fs::path> candidates;
    for (fs::directory_iterator it(folder, failure); !failure && it != fs::directory_iterator(); it.increment(failure))
        if (matches(it->path().filename().native()))
            candidates.push_back(it->path());
    for (const auto& candidate : candidates)
        if (remove_if_abandoned(candidate, min_age))
            removed.push_back(candidate);
}

} // namespace

Expected<FolderLock> FolderLock::lock(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return os_error(errno);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return os_error(errno);
    return FolderLock(std::move(fd));
}

std::string staging_name(const std::string& bundle_name, const std::string& suffix) {
    return "." + bundle_name + ".new-" + suffix;
}

std::vector<fs::path> remove_install_leftovers(const fs::path& plugin_folder, const std::vector<std::string>& bundle_names,
                                               std::chrono::seconds min_age) {
    std::vector<fs::path> removed;
    remove_matching(plugin_folder, [&bundle_names](const std::string& name) {
        for (const auto& bundle : bundle_names) {
            const std::string prefix = staging_name(bundle, "");
            if (name.starts_with(prefix) && is_staging_suffix(std::string_view(name).substr(prefix.size())))
                return true;
        }
        return false;
    }, min_age, removed);
    remove_matching(temporary_folder(), [](const std::string& name) {
        return name.starts_with(unpacked_folder_prefix) && name.size() > std::string_view(unpacked_folder_prefix).size();
    }, min_age, removed);
    return removed;
}

} // namespace service_core::install
