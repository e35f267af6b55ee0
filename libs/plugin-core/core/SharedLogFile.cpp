#include "SharedLogFile.h"

#include <spdlog/sinks/rotating_file_sink.h>

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brisel {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path) {
    const int error = errno;
    throw spdlog::spdlog_ex(what + " " + path, error);
}

// Held while a line is written; a folder that cannot be locked (some network file systems) is written
// to without the lock rather than not at all.
class FolderLock {
public:
    explicit FolderLock(int fd) : fd(fd) {
        while (fd >= 0 && ::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                this->fd = -1;
                break;
            }
        }
    }
    ~FolderLock() {
        if (fd >= 0)
            ::flock(fd, LOCK_UN);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd;
};

} // namespace

SharedLogFile::SharedLogFile(const std::string& folder, const std::string& fileName, size_t maxFileSize, size_t maxFiles)
    : path(folder + "/" + fileName), maxFileSize(maxFileSize), maxFiles(maxFiles) {
    std::error_code ignored;   // as spdlog's own file sinks do; a failure shows in the open below
    std::filesystem::create_directories(folder, ignored);
    folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        fail("Failed opening folder", folder);
    const FolderLock lock(folderFd);
    if (!openCurrent()) {
        const int error = errno;
        ::close(folderFd);
        errno = error;
        fail("Failed opening file", path + " for writing");
    }
}

SharedLogFile::~SharedLogFile() {
    if (fileFd >= 0)
        ::close(fileFd);
    if (folderFd >= 0)
        ::close(folderFd);
}

bool SharedLogFile::openCurrent() {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    if (fileFd >= 0)
        ::close(fileFd);
    fileFd = fd;
    return true;
}

// Another process may have rotated the file since this one last wrote: the name then leads to a newer
// file than the descriptor. A folder that is gone keeps the file this process has open.
void SharedLogFile::reopenIfReplaced() {
    struct stat named {}, opened {};
    if (::stat(path.c_str(), &named) != 0 || ::fstat(fileFd, &opened) != 0 || named.st_ino != opened.st_ino ||
        named.st_dev != opened.st_dev)
        openCurrent();
}

void SharedLogFile::rotate() {
    using Naming = spdlog::sinks::rotating_file_sink_mt;
    for (size_t i = maxFiles; i > 0; --i) {
        const auto source = Naming::calc_filename(path, i - 1);
        if (::access(source.c_str(), F_OK) != 0)
            continue;
        if (::rename(source.c_str(), Naming::calc_filename(path, i).c_str()) != 0)
            fail("Failed renaming", source);
    }
    if (!openCurrent())
        fail("Failed opening file", path + " for writing");
}

void SharedLogFile::sink_it_(const spdlog::details::log_msg& message) {
    spdlog::memory_buf_t line;
    formatter_->format(message, line);
    const FolderLock lock(folderFd);
    reopenIfReplaced();
    struct stat current {};
    if (::fstat(fileFd, &current) != 0)
        fail("Failed reading the size of", path);
    const auto size = static_cast<size_t>(current.st_size);
    if (size > 0 && size + line.size() > maxFileSize)
        rotate();
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        const auto written = ::write(fileFd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            fail("Failed writing to file", path);
        data += written;
        left -= static_cast<size_t>(written);
    }
}

} // namespace brisel
