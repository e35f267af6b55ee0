#include "CaptureFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace brisel {

namespace {

constexpr std::size_t headerBytes = 44;
constexpr std::size_t bytesPerSample = 2;
constexpr std::uint64_t largestRiffSize = 0xffffffffu;

const char* const writeFailed = "Failed to write audio frames";

void putU32(unsigned char* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(v >> (8 * i));
}

void putU16(unsigned char* at, std::uint16_t v) {
    at[0] = static_cast<unsigned char>(v);
    at[1] = static_cast<unsigned char>(v >> 8);
}

// The canonical header of 16-bit PCM: RIFF, "fmt " and the data chunk's own header.
std::array<unsigned char, headerBytes> headerFor(std::size_t channels, double sampleRate, std::uint64_t frames) {
    std::array<unsigned char, headerBytes> h {};
    const auto dataBytes = static_cast<std::uint32_t>(frames * channels * bytesPerSample);
    const auto rate = static_cast<std::uint32_t>(std::lround(sampleRate));
    const auto frameBytes = static_cast<std::uint16_t>(channels * bytesPerSample);
    std::memcpy(h.data(), "RIFF", 4);
    putU32(h.data() + 4, static_cast<std::uint32_t>(headerBytes - 8) + dataBytes);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    putU32(h.data() + 16, 16);
    putU16(h.data() + 20, 1);   // integer PCM
    putU16(h.data() + 22, static_cast<std::uint16_t>(channels));
    putU32(h.data() + 24, rate);
    putU32(h.data() + 28, rate * frameBytes);
    putU16(h.data() + 32, frameBytes);
    putU16(h.data() + 34, 16);
    std::memcpy(h.data() + 36, "data", 4);
    putU32(h.data() + 40, dataBytes);
    return h;
}

std::int16_t toSample(float x) {
    if (std::isnan(x))
        return 0;
    return static_cast<std::int16_t>(std::lrint(std::clamp(x * 32768.0f, -32768.0f, 32767.0f)));
}

} // namespace

std::uint64_t CaptureFile::maxFrames(std::size_t channels) {
    return (largestRiffSize - (headerBytes - 8)) / (std::max<std::size_t>(channels, 1) * bytesPerSample);
}

CaptureFile::CaptureFile(std::filesystem::path target, std::size_t channels, double sampleRate)
    : targetPath(std::move(target)), numChannels(std::clamp<std::size_t>(channels, 1, 2)), rate(sampleRate) {
    hiddenPath = targetPath.parent_path() / ("." + targetPath.filename().string() + ".part");
    fd = ::open(hiddenPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        fail("Failed to create the file", errno);
        return;
    }
    const auto header = headerFor(numChannels, rate, 0);   // its sizes are written on completion
    writeAll(header.data(), header.size());
}

CaptureFile::~CaptureFile() {
    if (fd >= 0)
        ::close(fd);
    if (!hiddenPath.empty())
        ::unlink(hiddenPath.c_str());
}

void CaptureFile::append(const float* const* channels, std::size_t frames) {
    std::array<std::int16_t, 4096> samples;   // 8 KiB of interleaved frames at a time
    const std::size_t perRound = samples.size() / numChannels;
    for (std::size_t done = 0; done < frames && !failed();) {
        const std::size_t n = std::min(perRound, frames - done);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t c = 0; c < numChannels; ++c)
                samples[i * numChannels + c] = toSample(channels[c][done + i]);
        if (writeAll(samples.data(), n * numChannels * sizeof(std::int16_t)))
            appended += n;
        done += n;
    }
}

bool CaptureFile::complete(std::uint64_t frames) {
    if (failed())
        return false;
    frames = std::min(frames, appended);
    const auto header = headerFor(numChannels, rate, frames);
    const auto length = static_cast<off_t>(headerBytes + frames * numChannels * bytesPerSample);
    if (::ftruncate(fd, length) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        fail(writeFailed, errno);
        return false;
    }
    if (!writeAll(header.data(), header.size()))
        return false;
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) {
        fail(writeFailed, errno);
        return false;
    }
    if (::rename(hiddenPath.c_str(), targetPath.c_str()) != 0) {
        fail("Failed to move the written file to " + targetPath.string(), errno);
        return false;
    }
    hiddenPath.clear();
    return true;
}

bool CaptureFile::writeAll(const void* data, std::size_t bytes) {
    const auto* from = static_cast<const char*>(data);
    while (bytes > 0 && !failed()) {
        const ssize_t n = ::write(fd, from, bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fail(writeFailed, n < 0 ? errno : ENOSPC);   // a regular file takes nothing only when full
            break;
        }
        from += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return !failed();
}

// The first failure counts; the hidden file goes at once, so a full disk gets its room back.
void CaptureFile::fail(const std::string& what, int error) {
    if (failed())
        return;
    failure = what + ": " + std::strerror(error);
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    if (!hiddenPath.empty())
        ::unlink(hiddenPath.c_str());
    hiddenPath.clear();
}

} // namespace brisel
