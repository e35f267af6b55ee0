#pragma once
// A capture's 16-bit WAV file, written while its take grows: the frames go beside the target under a
// hidden name, and only complete() cuts the file to the length the take's end fixes, writes its header
// and renames it over the target. A file that failed or was never completed is removed, so the target
// never holds a partial take. It keeps no buffer of its own: each append converts through the stack.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace brisel {

class CaptureFile {
public:
    // The most frames a file of this many channels holds (a WAV file's sizes are 32-bit).
    static std::uint64_t maxFrames(std::size_t channels);

    // Opens the hidden file beside the target (1 or 2 channels); failed() tells whether that worked.
    CaptureFile(std::filesystem::path target, std::size_t channels, double sampleRate);
    ~CaptureFile();
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    // Appends frames as 16-bit samples (clamped; NaN as 0). After a failure nothing more is written.
    void append(const float* const* channels, std::size_t frames);
    // Keeps the first `frames` frames (at most those appended), completes the header and renames the
    // file over its target; false, with the file removed, when any step failed.
    bool complete(std::uint64_t frames);

    bool failed() const { return !failure.empty(); }
    // Why: "Failed to write audio frames: No space left on device".
    const std::string& failureReason() const { return failure; }
    const std::filesystem::path& target() const { return targetPath; }
    std::uint64_t framesAppended() const { return appended; }

private:
    bool writeAll(const void* data, std::size_t bytes);
    void fail(const std::string& what, int error);

    std::filesystem::path targetPath;
    std::filesystem::path hiddenPath;
    std::size_t numChannels;
    double rate;
    int fd = -1;
    std::uint64_t appended = 0;
    std::string failure;
};

} // namespace brisel
