#include "RegularFile.h"

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brisel {

namespace {

namespace fs = std::filesystem;

// The real path of what the descriptor has open, as the kernel knows it.
std::optional<fs::path> openedPath(int fd) {
    std::error_code error;
    auto target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    if (error || !target.is_absolute())
        return std::nullopt;
    return target;
}

bool isSystemPath(const fs::path& path) {
    const auto first = ++path.begin();   // the component after the root
    if (first == path.end())
        return false;
    return *first == "proc" || *first == "sys" || *first == "dev";
}

} // namespace

std::optional<RegularFile> RegularFile::open(const std::string& path, size_t maxBytes) {
    if (path.empty() || path.find('\0') != std::string::npos)
        return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    RegularFile file(fd, 0);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<unsigned long long>(info.st_size) > maxBytes)
        return std::nullopt;
    const auto real = openedPath(fd);
    if (!real || isSystemPath(*real))
        return std::nullopt;
    file.bytes = static_cast<size_t>(info.st_size);
    return file;
}

RegularFile::RegularFile(RegularFile&& other) noexcept : fd(other.fd), bytes(other.bytes) {
    other.fd = -1;
}

RegularFile::~RegularFile() {
    if (fd >= 0)
        ::close(fd);
}

bool RegularFile::readInto(void* destination) {
    auto* out = static_cast<char*>(destination);
    size_t done = 0;
    while (done < bytes) {
        const auto n = ::read(fd, out + done, bytes - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::optional<juce::MemoryBlock> readRegularFile(const std::string& path, size_t maxBytes) {
    auto file = RegularFile::open(path, maxBytes);
    if (!file)
        return std::nullopt;
    juce::MemoryBlock bytes(file->size(), false);
    if (!file->readInto(bytes.getData()))
        return std::nullopt;
    return bytes;
}

} // namespace brisel
