#pragma once
// Reading a file that a user or the page names, whatever it turns out to be. Only a regular file is
// read: a FIFO cannot block the open (it is opened without waiting, then checked), a device cannot feed
// bytes without end, and nothing under /proc, /sys or /dev is read, whatever link leads there. The size
// is checked against the caller's limit before anything is read, and the bytes are read once, straight
// into the caller's memory.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <string>

namespace brisel {

class RegularFile {
public:
    // Nothing when the path is no readable regular file, lies under /proc, /sys or /dev, or is larger
    // than maxBytes.
    static std::optional<RegularFile> open(const std::string& path, size_t maxBytes);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&&) = delete;
    RegularFile(const RegularFile&) = delete;
    ~RegularFile();

    size_t size() const { return bytes; }
    // Exactly size() bytes into destination; false when the file ended early or reading failed.
    bool readInto(void* destination);

private:
    RegularFile(int fd, size_t size) : fd(fd), bytes(size) {}
    int fd = -1;
    size_t bytes = 0;
};

// The whole file through RegularFile, or nothing.
std::optional<juce::MemoryBlock> readRegularFile(const std::string& path, size_t maxBytes);

} // namespace brisel
