#pragma once
// "brisel::capture": records its children while a gate is high and, when the gate falls, writes the
// recording to a new 16-bit WAV file, its length snapped down to the longest "quantizationBeats" length
// (in beats at the tempo of child 1) that fits, then tells the page with a "brisel.capture" event
// {source, filename, durationMs}. Children: gate, tempo in BPM, then up to 32 channels to record, which
// the node passes through. Each file comes from the capture-path provider; without one (an offline
// render) nothing is written.
//
// The audio thread writes a ring that reaches it through a hand-over (a ring replaced for a new child
// count is freed only once the audio thread has moved on); the ring holds only the channels a file takes
// (the first two). The audio thread marks where in the ring's stream each take ends, so the event
// collector takes exactly that take into the recording and the frames after it into the next; frames the
// ring lost because the collector fell behind are logged. The collector queues the write on the node's
// own writer thread, which writes beside the target and renames, so a failed write (a full disk) leaves
// no file, is logged and raises no event. A job holds the recording and a box for its result, never the
// node. A gate held open for ever is cut into recordings of at most BRISEL_MAX_CAPTURE_SECONDS each
// (default 30 minutes), with a log line at each cut. A node destroyed during a take finishes it and
// hands its report to the report sink.

#include "AudioBufferView.h"
#include "AudioFileHelpers.h"
#include "CapturePathProvider.h"
#include "MusicalTime.h"
#include "NodeProperties.h"
#include "ThreadPool.h"

#include "../core/Log.h"

#include <elem/GraphNode.h>
#include <elem/MultiChannelRingBuffer.h>
#include <elem/SharedPtrHandover.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace brisel {

// The longest recording in seconds: BRISEL_MAX_CAPTURE_SECONDS when it is a number above 0, else 1800.
inline double maxCaptureSeconds() {
    const char* text = std::getenv("BRISEL_MAX_CAPTURE_SECONDS");
    char* end = nullptr;
    const double seconds = text != nullptr ? std::strtod(text, &end) : 0.0;
    return text != nullptr && end != text && *end == '\0' && seconds > 0 ? seconds : 1800.0;
}

template <typename FloatType>
class CaptureNode : public elem::GraphNode<FloatType> {
public:
    static constexpr std::size_t maxChannels = 32;
    static constexpr std::size_t fileChannels = 2;   // what a file keeps of the recorded channels
    static constexpr std::size_t collectFrames = 8192;

    CaptureNode(elem::NodeId id, double sampleRate, int blockSize, CapturePathProvider provider,
                CaptureReportSink sink = {})
        : elem::GraphNode<FloatType>(id, sampleRate, blockSize), capturePathProvider(std::move(provider)),
          reportSink(std::move(sink)),
          maxFrames(static_cast<std::size_t>(std::max(1.0, maxCaptureSeconds() * sampleRate))) {}

    // The audio thread has let go of the node: what the ring still holds ends the take, whose file is
    // written before the rest of the node is released (the pool goes first), and whose report, like any
    // not yet raised, goes to the sink.
    ~CaptureNode() override {
        if (auto* ring = rings.newest())
            collect(*ring, ring->framesWritten());
        finishRecording();
        writer.reset();
        if (auto result = takeResult(); result && reportSink)
            reportSink(CaptureReport { eventSource(*this), result->filename, result->durationMs });
    }

    int setProperty(const std::string& key, const elem::js::Value& value) override {
        if (key == "_internal:numChildren") {
            if (!value.isNumber())
                return propertyWrongKind;
            const double children = value.getNumber();
            if (children > 2) {
                const auto channels = std::min(static_cast<std::size_t>(std::min(children - 2, static_cast<double>(maxChannels))),
                                               fileChannels);
                std::size_t capacity = 1;
                while (capacity < static_cast<std::size_t>(this->getSampleRate()))
                    capacity <<= 1;
                auto memory = this->reserveMemory(channels * (capacity + collectFrames) * sizeof(FloatType));
                if (!memory)
                    return propertyNotAllowed;
                rings.publish(std::make_shared<elem::MultiChannelRingBuffer<FloatType>>(channels, capacity));
                collectBuffer.assign(channels, std::vector<FloatType>(collectFrames));
                ringMemory = std::move(*memory);
            }
        } else if (key == "quantizationBeats" && value.isArray()) {
            std::vector<double> beats;
            for (const auto& element : value.getArray())
                beats.push_back(element.getNumber());   // a non-number throws to the batch's caller
            grid = std::move(beats);
        }
        return elem::GraphNode<FloatType>::setProperty(key, value);
    }

    void process(const elem::BlockContext<FloatType>& context) override {
        const std::size_t n = context.numSamples;
        if (context.numInputChannels < 3) {
            for (std::size_t c = 0; c < context.numOutputChannels; ++c)
                std::fill_n(context.outputData[c], n, FloatType(0));
            return;
        }
        tempo.store(n > 0 ? static_cast<double>(context.inputData[1][0]) : tempo.load(std::memory_order_relaxed));
        for (std::size_t c = 0; c < context.numOutputChannels; ++c) {
            if (c + 2 < context.numInputChannels)
                std::copy_n(context.inputData[c + 2], n, context.outputData[c]);
            else
                std::fill_n(context.outputData[c], n, FloatType(0));
        }
        if (n == 0)
            return;
        auto* ring = rings.current();
        const std::size_t recorded = std::min(context.numInputChannels - 2, fileChannels);
        const FloatType* gate = context.inputData[0];
        std::size_t start = 0, end = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const FloatType g = gate[i];
            const FloatType difference = g - previousGate;
            previousGate = g;
            if (difference < 0) {
                write(ring, context, recorded, start, end);
                completedAt.store(ring != nullptr ? ring->framesWritten() : 0, std::memory_order_relaxed);
                captureComplete.store(true, std::memory_order_release);
                start = end = 0;
            }
            if (g != 0) {
                end = i + 1;
                if (difference > 0)
                    start = i;
            }
        }
        if (end != start)
            write(ring, context, recorded, start, end);
    }

    void processEvents(elem::EventHandler& handler) override {
        auto* ring = rings.newest();
        if (ring == nullptr)
            return;
        // Read before the flag: frames of a take whose end is not flagged yet are never taken into this one.
        const std::uint64_t written = ring->framesWritten();
        if (captureComplete.exchange(false, std::memory_order_acq_rel)) {
            collect(*ring, completedAt.load(std::memory_order_relaxed));
            finishRecording();
        }
        collect(*ring, written);
        if (auto result = takeResult())
            handler("brisel.capture", elem::js::Object { { "source", eventSource(*this) },
                                                         { "filename", result->filename },
                                                         { "durationMs", result->durationMs } });
    }

    // Blocks until every queued write has finished (for tests and benchmarks).
    void waitForWrites() { writer->waitUntilIdle(); }

private:
    struct Result {
        std::string filename;
        double durationMs;
    };
    // What the writer thread shares with the collector.
    struct Results {
        std::mutex mutex;
        std::optional<Result> last;
    };
    using Ring = elem::MultiChannelRingBuffer<FloatType>;

    void write(Ring* ring, const elem::BlockContext<FloatType>& context, std::size_t channels, std::size_t start,
               std::size_t end) {
        if (ring == nullptr || end <= start)
            return;
        for (std::size_t c = 0; c < channels; ++c)
            segment[c] = context.inputData[c + 2] + start;
        ring->write(segment.data(), channels, end - start);
    }

    // Message thread: moves the ring's frames before stream position `end` into the recording.
    void collect(Ring& ring, std::uint64_t end) {
        if (&ring != collectedRing) {   // a new ring's stream starts at 0
            collectedRing = &ring;
            nextFrame = 0;
        }
        const std::size_t channels = std::min(collectBuffer.size(), ring.numChannels());
        std::array<FloatType*, fileChannels> pointers {};
        for (std::size_t c = 0; c < channels; ++c)
            pointers[c] = collectBuffer[c].data();
        std::uint64_t lost = 0;
        for (;;) {
            const std::uint64_t from = ring.nextReadFrame();
            const std::uint64_t stop = std::min(end, ring.framesWritten());
            if (from >= stop) {
                lost += from > nextFrame ? from - nextFrame : 0;
                nextFrame = std::max(nextFrame, from);
                break;
            }
            const auto frames = static_cast<std::size_t>(std::min<std::uint64_t>(collectFrames, stop - from));
            if (!ring.read(pointers.data(), channels, frames))
                continue;   // overwritten while copying: counted as lost on the next round
            const std::uint64_t first = ring.framesRead() - frames;   // `from`, unless the writer moved it on
            lost += first - std::min(first, nextFrame);
            nextFrame = first + frames;
            append(channels, frames);
        }
        if (lost > 0)
            Log::warn("A capture lost " + std::to_string(static_cast<double>(lost) / this->getSampleRate() * 1000.0)
                      + " ms of audio: its frames were overwritten before they were collected");
    }

    void append(std::size_t channels, std::size_t frames) {
        // A recording that reaches the longest allowed is completed; the rest starts a new one.
        for (std::size_t taken = 0; taken < frames && channels > 0;) {
            captured.resize(channels);
            const std::size_t room = maxFrames - captured[0].size();
            const std::size_t part = std::min(frames - taken, room);
            for (std::size_t c = 0; c < channels; ++c)
                captured[c].insert(captured[c].end(), collectBuffer[c].begin() + static_cast<std::ptrdiff_t>(taken),
                                   collectBuffer[c].begin() + static_cast<std::ptrdiff_t>(taken + part));
            taken += part;
            if (captured[0].size() >= maxFrames) {
                Log::info("A capture reached the longest recording (" + std::to_string(maxCaptureSeconds())
                          + " s, BRISEL_MAX_CAPTURE_SECONDS): it is written and goes on in a new file");
                finishRecording();
            }
        }
    }

    // Hands the recording to the writer, or drops it when there is nowhere to write.
    void finishRecording() {
        auto recording = std::move(captured);
        captured.clear();
        if (!capturePathProvider || recording.empty() || recording[0].empty())
            return;
        writer->addJob([recording = std::move(recording), path = capturePathProvider(), bpm = tempo.load(), beats = grid,
                        rate = this->getSampleRate(), results = results](ThreadPool::StopToken) {
            const auto frames = static_cast<std::int32_t>(std::min<std::size_t>(recording[0].size(), INT32_MAX));
            const auto length = static_cast<std::size_t>(quantizeSampleLength({ frames, bpm, rate, beats }));
            const float* left = recording[0].data();
            const float* right = recording.size() > 1 ? recording[1].data() : left;
            if (const auto written = replaceWithWav(path, { left, right, length }, rate, 16); !written.ok()) {
                Log::error("Failed to write the capture " + path.string() + ": " + *written.error);
                return;
            }
            std::lock_guard lock(results->mutex);
            results->last = Result { path.string(), static_cast<double>(length) / rate * 1000.0 };
        });
    }

    std::optional<Result> takeResult() {
        std::optional<Result> result;
        std::lock_guard lock(results->mutex);
        result.swap(results->last);
        return result;
    }

    static_assert(std::is_same_v<FloatType, float>, "captures are written from single-precision samples");

    CapturePathProvider capturePathProvider;
    CaptureReportSink reportSink;
    const std::size_t maxFrames;

    // Property thread.
    std::vector<double> grid;
    elem::SharedPtrHandover<Ring> rings;

    // Message thread.
    elem::NodeMemoryBudget::Reservation ringMemory;   // the newest ring's and the collect buffer's
    std::vector<std::vector<FloatType>> collectBuffer;
    std::vector<std::vector<float>> captured;
    const Ring* collectedRing = nullptr;
    std::uint64_t nextFrame = 0;   // stream position after the last frame collected or lost
    std::shared_ptr<Results> results = std::make_shared<Results>();

    // Audio thread.
    std::array<const FloatType*, fileChannels> segment {};
    FloatType previousGate = 0;

    std::atomic<bool> captureComplete { false };
    std::atomic<std::uint64_t> completedAt { 0 };   // the ring's stream position where the last take ended
    AtomicNumber tempo { 0.0 };
    std::unique_ptr<ThreadPool> writer = std::make_unique<ThreadPool>(1);
};

} // namespace brisel
