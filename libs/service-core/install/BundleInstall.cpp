#include "BundleInstall.h"

#include "InstallLeftovers.h"

#include "service-core/common/BlockingPool.h"
#include "service-core/common/UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <random>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace service_core::install {
namespace {

namespace fs = std::filesystem;

constexpr mode_t folder_mode = 0755;
constexpr mode_t executable_mode = 0755;
constexpr mode_t file_mode = 0644;

std::string random_suffix() {
    static thread_local std::mt19937_64 generator(std::random_device {}());
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

Expected<void> copy_file(const fs::path& from, const fs::path& to, mode_t mode) {
    const UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0)
        return os_error(errno);
    struct stat status {};
    if (::fstat(in.get(), &status) != 0)
        return os_error(errno);
    if (!S_ISREG(status.st_mode))
        return Error("it is not a plain file");
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out.get() < 0)
        return os_error(errno);
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return os_error(errno);
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t written = ::write(out.get(), buffer + done, static_cast<size_t>(got - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                return os_error(errno);
            done += written;
        }
    }
    if (::close(out.release()) != 0 && errno != EINTR)
        return os_error(errno);
    return {};
}

// Copies the tree below `from` into the existing folder `to`.
Expected<void> copy_tree(const fs::path& from, const fs::path& to, std::stop_token stop) {
    std::error_code failure;
    fs::recursive_directory_iterator it(from, failure);
    for (; !failure && it != fs::recursive_directory_iterator(); it.increment(failure)) {
        if (stop.stop_requested())
            return Error(operation_cancelled);
        const fs::path relative = it->path().lexically_relative(from);
        const fs::path target = to / relative;
        const auto status = it->symlink_status();
        const std::string shown = relative.native();
        if (fs::is_directory(status)) {
            if (::mkdir(target.c_str(), folder_mode) != 0)
                return Error("Unable to copy " + shown, os_error(errno));
        } else if (fs::is_regular_file(status)) {
            const bool executable = (status.permissions() & (fs::perms::owner_exec | fs::perms::group_exec |
                                                             fs::perms::others_exec)) != fs::perms::none;
            if (auto copied = copy_file(it->path(), target, executable ? executable_mode : file_mode); !copied)
                return Error("Unable to copy " + shown, copied.error());
        } else {
            return Error("Refusing to copy " + shown + ": it is a link or a special file");
        }
    }
    if (failure)
        return Error("Unable to read " + from.native(), os_error(failure.value()));
    return {};
}

// One bundle on its way into the plug-in folder.
struct Staged {
    fs::path target;
    fs::path staging;
    std::optional<FolderLock> staging_lock;   // the new version's folder
    std::optional<FolderLock> replaced_lock;  // the old version's, which the swap moves to `staging`
    bool replacing = false;
    bool swapped = false;
};

void remove_folder(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

Expected<Staged> stage(const fs::path& bundle, const fs::path& plugin_folder, std::stop_token stop) {
    const std::string name = bundle.filename().native();
    Staged staged;
    staged.target = plugin_folder / name;
    staged.staging = plugin_folder / staging_name(name, random_suffix());
    if (::mkdir(staged.staging.c_str(), folder_mode) != 0)
        return Error("Unable to copy " + name + " into " + plugin_folder.native(), os_error(errno));
    auto lock = FolderLock::lock(staged.staging);
    if (!lock) {
        remove_folder(staged.staging);
        return Error("Unable to copy " + name + " into " + plugin_folder.native(), lock.error());
    }
    staged.staging_lock = std::move(*lock);
    if (auto copied = copy_tree(bundle, staged.staging, stop); !copied) {
        remove_folder(staged.staging);
        if (copied.error().message == operation_cancelled)
            return copied.error();
        return Error("Unable to copy " + name + " into " + plugin_folder.native(), copied.error());
    }
    std::error_code ignored;
    staged.replacing = fs::exists(fs::symlink_status(staged.target, ignored));
    if (staged.replacing) {
        // Locked before the swap moves it under the staging name, so no cleaner takes it for a leftover.
        if (auto old = FolderLock::lock(staged.target))
            staged.replaced_lock = std::move(*old);
    }
    return staged;
}

int swap_in(const Staged& staged) {
#if defined(__APPLE__)
    return ::rename(staged.staging.c_str(), staged.target.c_str());
#else
    return staged.replacing
        ? ::renameat2(AT_FDCWD, staged.staging.c_str(), AT_FDCWD, staged.target.c_str(), RENAME_EXCHANGE)
        : ::renameat2(AT_FDCWD, staged.staging.c_str(), AT_FDCWD, staged.target.c_str(), RENAME_NOREPLACE);
#endif
}

void swap_back(const Staged& staged) {
#if defined(__APPLE__)
    (void) staged;
#else
    if (staged.replacing)
        ::renameat2(AT_FDCWD, staged.staging.c_str(), AT_FDCWD, staged.target.c_str(), RENAME_EXCHANGE);
    else
        ::rename(staged.target.c_str(), staged.staging.c_str());
#endif
}

} // namespace

Expected<void> install_bundles(const std::vector<fs::path>& bundles, const fs::path& plugin_folder, std::stop_token stop) {
    std::error_code failure;
    fs::create_directories(plugin_folder, failure);
    if (failure)
        return Error("Unable to create the plug-in folder " + plugin_folder.native(), os_error(failure.value()));
    std::vector<Staged> all;
    auto discard = [&all] {
        for (const auto& staged : all)
            remove_folder(staged.staging);
    };
    for (const auto& bundle : bundles) {
        auto staged = stage(bundle, plugin_folder, stop);
        if (!staged) {
            discard();
            return staged.error();
        }
        all.push_back(std::move(*staged));
    }
    if (stop.stop_requested()) {
        discard();
        return Error(operation_cancelled);
    }
    for (auto& staged : all) {
        if (swap_in(staged) == 0) {
            staged.swapped = true;
            continue;
        }
        const int error = errno;
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->swapped)
                swap_back(*it);
        discard();
        return Error("Unable to move " + staged.target.filename().native() + " into place", os_error(error));
    }
    discard();   // the staging names now hold the replaced versions
    return {};
}

} // namespace service_core::install
