#pragma once
// The writer side of a capture node: on the node's writer thread it drains the ring that the audio
// thread fills, a block at a time, into the open take's file (CaptureFile), so a take of any length
// costs the ring and one block buffer. A take's file opens at its first frame, under a path the
// capture-path provider gives then; a take that reaches the longest recording is completed and the
// rest goes on in a new one. Frames the ring lost because the writer fell behind are logged, as is a
// failed write, whose take then leaves no file and no report. Only the report box is shared with the
// message thread, under its mutex.

#include "CaptureFile.h"
#include "CapturePathProvider.h"

#include <elem/MultiChannelRingBuffer.h>
#include <elem/NodeMemoryBudget.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brisel {

// What the audio thread writes into and the writer drains: the ring and the block buffer the writer
// reads it through, with the budget's reservation for both; freed when neither side holds it.
struct CaptureStream {
    static constexpr std::size_t blockFrames = 8192;
    static std::size_t bytesFor(std::size_t channels, std::size_t capacity) {
        return channels * (capacity + blockFrames) * sizeof(float);
    }

    CaptureStream(std::size_t channels, std::size_t capacity, elem::NodeMemoryBudget::Reservation reserved)
        : ring(channels, capacity), block(channels, std::vector<float>(blockFrames)), memory(std::move(reserved)) {}

    elem::MultiChannelRingBuffer<float> ring;
    std::vector<std::vector<float>> block;   // writer thread
    std::uint64_t drainedTo = 0;             // writer thread: position after the last frame drained or lost
    elem::NodeMemoryBudget::Reservation memory;
};

// How a take's length is snapped when it completes: the longest grid length (in beats at the tempo)
// that fits, or the whole take when none does.
struct CaptureGrid {
    double bpm = 0;
    std::shared_ptr<const std::vector<double>> beats;
};

class CaptureRecorder {
public:
    struct Report {
        std::string filename;
        double durationMs;
    };

    // maxFrames: the longest recording; an empty provider writes nothing.
    CaptureRecorder(double sampleRate, std::uint64_t maxFrames, CapturePathProvider provider);

    // Writer thread: moves the stream's frames before stream position `end` into the open take.
    void drain(CaptureStream& stream, std::uint64_t end, const CaptureGrid& grid);
    // Writer thread: completes the open take, if any, and stores its report.
    void finishTake(const CaptureGrid& grid);

    // Any thread: the report of the last take completed since the last call; an earlier one not taken
    // yet is replaced.
    std::optional<Report> takeReport();

private:
    void append(CaptureStream& stream, std::size_t frames, const CaptureGrid& grid);

    const double sampleRate;
    const std::uint64_t maxFrames;
    const CapturePathProvider capturePathProvider;

    // Writer thread.
    std::unique_ptr<CaptureFile> take;   // the open take's file, null between takes
    std::uint64_t takeFrames = 0;        // frames of the open take, written or not
    bool takeFailed = false;             // its file failed: the rest of the take is dropped

    std::mutex reportMutex;
    std::optional<Report> report;
};

} // namespace brisel
