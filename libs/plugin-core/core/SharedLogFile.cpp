#include "SharedLogFile.h"

#include <spdlog/sinks/rotating_file_sink.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brisel {

namespace {

using namespace std::chrono_literals;

// A holder that has written nothing for this long is not waited for: a line takes microseconds and a
// rotation a few renames, even on a machine that keeps the holder waiting for a processor.
constexpr auto stalledHolderPatience = 200ms;
constexpr auto firstPoll = 20us;
constexpr auto longestPoll = 1ms;

constexpr const char* notRegular = "it is not a regular file";

struct Opened {
    int fd = -1;
    std::string failure;   // why fd is -1
};

// Only a regular file, and never by waiting: a FIFO or a device at the name is not opened (and one put
// there between the look and the open is opened without blocking and closed again), nor a link followed.
Opened openRegularForAppending(const std::string& path) {
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode))
        return { -1, notRegular };
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY, 0644);
    if (fd < 0)
        return { -1, errno == ELOOP ? notRegular : std::strerror(errno) };
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return { -1, notRegular };
    }
    return { fd, {} };
}

// What shows that the holders of the lock are at work: the file the name leads to, and its size.
struct Progress {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    bool operator==(const Progress&) const = default;
};

Progress progressOf(const std::string& path) {
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0)
        return {};
    return { named.st_dev, named.st_ino, named.st_size };
}

} // namespace

class SharedLogFile::FolderLock {
public:
    FolderLock(int fd, Lock state) : fd(state == Lock::held ? fd : -1) {}
    ~FolderLock() {
        if (fd >= 0)
            ::flock(fd, LOCK_UN);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd;
};

SharedLogFile::SharedLogFile(const std::string& folder, const std::string& fileName, size_t maxFileSize, size_t maxFiles)
    : path(folder + "/" + fileName), maxFileSize(maxFileSize), maxFiles(maxFiles) {
    std::error_code ignored;   // as spdlog's own file sinks do; a failure shows in the opens below
    std::filesystem::create_directories(folder, ignored);
    folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (folderFd < 0)
        throw spdlog::spdlog_ex("Failed opening folder " + folder, errno);
    // No lock: appending needs none, and a file that another process rotates meanwhile is found
    // replaced at the first line.
    const auto opened = openRegularForAppending(path);
    if (opened.fd < 0) {
        ::close(folderFd);
        throw spdlog::spdlog_ex("Failed opening file " + path + " for writing: " + opened.failure);
    }
    fileFd = opened.fd;
}

SharedLogFile::~SharedLogFile() {
    if (fileFd >= 0)
        ::close(fileFd);
    if (folderFd >= 0)
        ::close(folderFd);
}

// A folder that cannot be locked (some network file systems) is written to without the lock rather than
// not at all. A holder that is still writing is waited for however long the queue is; one that writes
// nothing is given up on, and not waited for again until a line finds the lock free.
SharedLogFile::Lock SharedLogFile::lockFolder() {
    auto poll = std::chrono::duration_cast<std::chrono::nanoseconds>(firstPoll);
    auto seen = progressOf(path);
    auto lastProgress = std::chrono::steady_clock::now();
    for (;;) {
        if (::flock(folderFd, LOCK_EX | LOCK_NB) == 0) {
            holderStalled = false;
            return Lock::held;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return Lock::unsupported;
        if (holderStalled)
            return Lock::stalled;
        std::this_thread::sleep_for(poll);
        poll = std::min<std::chrono::nanoseconds>(poll * 2, longestPoll);
        const auto now = std::chrono::steady_clock::now();
        if (const auto current = progressOf(path); current != seen) {
            seen = current;
            lastProgress = now;
        } else if (now - lastProgress > stalledHolderPatience) {
            holderStalled = true;
            return Lock::stalled;
        }
    }
}

void SharedLogFile::cannotWrite(const std::string& reason) {
    if (fileFd >= 0)
        ::close(fileFd);
    fileFd = -1;
    if (!failureSaid)
        std::fprintf(stderr, "the log file %s cannot be written: %s; its lines are left out until it can\n", path.c_str(),
                     reason.c_str());
    failureSaid = true;
}

bool SharedLogFile::openCurrent() {
    const auto opened = openRegularForAppending(path);
    if (opened.fd < 0) {
        cannotWrite(opened.failure);
        return false;
    }
    if (fileFd >= 0)
        ::close(fileFd);
    fileFd = opened.fd;
    return true;
}

// Another process may have rotated the file since this one last wrote: the name then leads to a newer
// file than the descriptor.
bool SharedLogFile::reopenIfReplaced() {
    struct stat named {}, opened {};
    if (fileFd >= 0 && ::lstat(path.c_str(), &named) == 0 && ::fstat(fileFd, &opened) == 0 &&
        named.st_ino == opened.st_ino && named.st_dev == opened.st_dev)
        return true;
    return openCurrent();
}

bool SharedLogFile::rotate() {
    using Naming = spdlog::sinks::rotating_file_sink_mt;
    for (size_t i = maxFiles; i > 0; --i) {
        const auto source = Naming::calc_filename(path, i - 1);
        if (::access(source.c_str(), F_OK) != 0)
            continue;
        if (::rename(source.c_str(), Naming::calc_filename(path, i).c_str()) != 0) {
            cannotWrite("renaming " + source + " failed: " + std::strerror(errno));
            return false;
        }
    }
    return openCurrent();
}

bool SharedLogFile::append(const char* data, size_t size) {
    while (size > 0) {
        const auto written = ::write(fileFd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            cannotWrite(written < 0 ? std::strerror(errno) : "nothing was written");
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

void SharedLogFile::sink_it_(const spdlog::details::log_msg& message) {
    spdlog::memory_buf_t line;
    formatter_->format(message, line);
    const auto lock = lockFolder();
    const FolderLock unlockWhenDone(folderFd, lock);
    if (!reopenIfReplaced())
        return;
    // Without the lock while another process holds it, the size decides nothing: that process may be
    // rotating, and a second rotation would push a file out.
    if (lock != Lock::stalled) {
        struct stat current {};
        if (::fstat(fileFd, &current) != 0) {
            cannotWrite(std::strerror(errno));
            return;
        }
        const auto size = static_cast<size_t>(current.st_size);
        if (size > 0 && size + line.size() > maxFileSize && !rotate())
            return;
    }
    if (append(line.data(), line.size()))
        failureSaid = false;
}

} // namespace brisel
