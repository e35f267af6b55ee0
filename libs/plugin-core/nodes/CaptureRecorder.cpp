/*
 * Moves captured audio from a ring into take files and ends each take at a musical length. drain
 * reads the ring in blocks and hands each one to append, which opens the file, counts frames and
 * calls finishTake itself at the frame limit. The open take outlives a drain call, so one take can
 * span many of them until finishTake closes it. Its report then waits in a single slot that
 * takeReport empties.
 */
#include "CaptureRecorder.h"

#include "MusicalTime.h"

#include "../core/Log.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace brisel {

// The limit is at least 1: with 0, append would take parts of 0 frames and its loop would never
// advance.
CaptureRecorder::CaptureRecorder(double rate, std::uint64_t longest, CapturePathProvider provider)
    : sampleRate(rate), maxFrames(std::max<std::uint64_t>(longest, 1)), capturePathProvider(std::move(provider)) {}

void CaptureRecorder::drain(CaptureStream& stream, std::uint64_t end, const CaptureGrid& grid) {
    auto& ring = stream.ring;
    const std::size_t channels = std::min(stream.block.size(), ring.numChannels());
    std::array<float*, 2> pointers {};
    for (std::size_t c = 0; c < std::min(channels, pointers.size()); ++c)
        pointers[c] = stream.block[c].data();
    std::uint64_t lost = 0;
    for (;;) {
        const std::uint64_t from = ring.nextReadFrame();
        const std::uint64_t stop = std::min(end, ring.framesWritten());
        // Nothing is left to read before end, but the read position may have jumped over
        // overwritten frames: with drainedTo at 1000 and from at 1500, 500 are counted as lost.
        if (from >= stop) {
            lost += from > stream.drainedTo ? from - stream.drainedTo : 0;
            stream.drainedTo = std::max(stream.drainedTo, from);
            break;
        }
        const auto frames = static_cast<std::size_t>(std::min<std::uint64_t>(CaptureStream::blockFrames, stop - from));
        if (!ring.read(pointers.data(), channels, frames))
            continue;   // overwritten while copying: counted as lost on the next round
        const std::uint64_t first = ring.framesRead() - frames;   // `from`, unless the writer moved it on
        // The min keeps the unsigned subtraction at 0 when first lies below drainedTo, instead of
        // wrapping to a huge count.
        lost += first - std::min(first, stream.drainedTo);
        stream.drainedTo = first + frames;
        append(stream, frames, grid);
    }
    if (lost > 0)
        Log::warn("A capture lost " + std::to_string(static_cast<double>(lost) / sampleRate * 1000.0)
                  + " ms of audio: its frames were overwritten before they were collected");
}

void CaptureRecorder::append(CaptureStream& stream, std::size_t frames, const CaptureGrid& grid) {
    const std::size_t channels = std::min<std::size_t>(stream.block.size(), 2);
    for (std::size_t taken = 0; taken < frames && channels > 0;) {
        // A part never crosses the limit: with 3000 frames left in the take, a block of 8192 is
        // split into 3000 and 5192, the latter starting a new take.
        const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(frames - taken, maxFrames - takeFrames));
        if (capturePathProvider && !takeFailed) {
            if (!take)
                take = std::make_unique<CaptureFile>(capturePathProvider(), channels, sampleRate);
            // With one channel both pointers address channel 0.
            const float* from[2] = { stream.block[0].data() + taken, stream.block[channels - 1].data() + taken };
            take->append(from, part);
            if (take->failed()) {
                Log::error("Failed to write the capture " + take->target().string() + ": " + take->failureReason());
                take.reset();
                // Stays set until finishTake, so later blocks don't open another file, while their
                // frames still count towards the limit.
                takeFailed = true;
            }
        }
        takeFrames += part;
        taken += part;
        if (takeFrames >= maxFrames) {
            Log::info("A capture reached the longest recording (" + std::to_string(static_cast<double>(maxFrames) / sampleRate)
                      + " s, BRISEL_MAX_CAPTURE_SECONDS): it is written and goes on in a new file");
            finishTake(grid);
        }
    }
}

void CaptureRecorder::finishTake(const CaptureGrid& grid) {
    if (take) {
        const auto frames = static_cast<std::int32_t>(std::min<std::uint64_t>(take->framesAppended(), INT32_MAX));
        const auto length = static_cast<std::uint64_t>(
            quantizeSampleLength({ frames, grid.bpm, sampleRate, grid.beats ? *grid.beats : std::vector<double> {} }));
        if (take->complete(length)) {
            // The lock is taken only after the file is completed, so takeReport never waits for
            // that work.
            std::lock_guard lock(reportMutex);
            report = Report { take->target().string(), static_cast<double>(length) / sampleRate * 1000.0 };
        } else {
            Log::error("Failed to write the capture " + take->target().string() + ": " + take->failureReason());
        }
    }
    take.reset();
    takeFrames = 0;
    takeFailed = false;
}

std::optional<CaptureRecorder::Report> CaptureRecorder::takeReport() {
    std::optional<Report> taken;
    std::lock_guard lock(reportMutex);
    taken.swap(report);
    return taken;
}

} // namespace brisel
