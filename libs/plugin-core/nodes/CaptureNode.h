#pragma once
// "brisel::capture": records its children while a gate is high and, when the gate falls, writes the
// recording to a new 16-bit WAV file, its length snapped down to the longest "quantizationBeats" length
// (in beats at the tempo of child 1) that fits, then tells the page with a "brisel.capture" event
// {source, filename, durationMs}. Children: gate, tempo in BPM, then up to 32 channels to record, which
// the node passes through. Each file comes from the capture-path provider; without one (an offline
// render) nothing is written.
//
// The audio thread writes a ring that reaches it through a hand-over (a ring replaced for a new channel
// count is freed only once the audio thread has moved on; a commit that tells the same count keeps it);
// the ring holds only the channels a file takes (the first two). The audio thread marks where in the
// ring's stream each take ends. At each event pump the node asks its own writer thread to drain the ring
// up to where the audio thread had got, ending the take where it ended: the take streams to disk while
// it grows (CaptureRecorder), so the node's memory is its ring and a block buffer, counted in the node
// memory budget. A failed write (a full disk) leaves no file, is logged and raises no event. A gate held
// open for ever is cut into recordings of at most BRISEL_MAX_CAPTURE_SECONDS each (default 30 minutes),
// with a log line at each cut. A node destroyed during a take finishes it and hands its report to the
// report sink.

#include "CaptureFile.h"
#include "CapturePathProvider.h"
#include "CaptureRecorder.h"
#include "NodeProperties.h"
#include "ThreadPool.h"

#include <elem/GraphNode.h>
#include <elem/SharedPtrHandover.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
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

    CaptureNode(elem::NodeId id, double sampleRate, int blockSize, CapturePathProvider provider,
                CaptureReportSink sink = {})
        : elem::GraphNode<FloatType>(id, sampleRate, blockSize), reportSink(std::move(sink)),
          recorder(std::make_shared<CaptureRecorder>(sampleRate, longestRecording(sampleRate), std::move(provider))) {}

    // The audio thread has let go of the node: what the ring still holds ends the take, whose file is
    // completed before the rest of the node is released (the pool goes first), and whose report, like
    // any not yet raised, goes to the sink.
    ~CaptureNode() override {
        if (stream)
            queueDrain(std::nullopt, stream->ring.framesWritten(), true);
        writer.reset();
        if (auto report = recorder->takeReport(); report && reportSink)
            reportSink(CaptureReport { eventSource(*this), report->filename, report->durationMs });
    }

    int setProperty(const std::string& key, const elem::js::Value& value) override {
        if (key == "_internal:numChildren") {
            if (!value.isNumber())
                return propertyWrongKind;
            const double children = value.getNumber();
            if (children > 2) {
                const auto channels = std::min(static_cast<std::size_t>(std::min(children - 2, static_cast<double>(maxChannels))),
                                               fileChannels);
                if (!stream || stream->ring.numChannels() != channels) {
                    if (int refused = replaceStream(channels))
                        return refused;
                }
            }
        } else if (key == "quantizationBeats" && value.isArray()) {
            std::vector<double> beats;
            for (const auto& element : value.getArray())
                beats.push_back(element.getNumber());   // a non-number throws to the batch's caller
            grid = std::make_shared<const std::vector<double>>(std::move(beats));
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
        auto* current = streams.current();
        Ring* ring = current != nullptr ? &current->ring : nullptr;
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

    // Raises the report of the take the writer completed last, then hands the writer what the audio
    // thread has written since the last drain: at once when a take ended, else once an eighth of the
    // ring waits, so a steady take wakes the writer a few times a second. (The report is taken first,
    // so a drain queued now never replaces one that was ready for this pump.)
    void processEvents(elem::EventHandler& handler) override {
        if (auto report = recorder->takeReport())
            handler("brisel.capture", elem::js::Object { { "source", eventSource(*this) },
                                                         { "filename", report->filename },
                                                         { "durationMs", report->durationMs } });
        if (stream) {
            // Read before the flag: frames of a take whose end is not flagged yet are never taken into this one.
            const std::uint64_t written = stream->ring.framesWritten();
            std::optional<std::uint64_t> takeEnd;
            if (captureComplete.exchange(false, std::memory_order_acq_rel))
                takeEnd = completedAt.load(std::memory_order_relaxed);
            if (takeEnd || written - queuedTo >= stream->ring.capacity() / 8)
                queueDrain(takeEnd, written, false);
        }
    }

    // Blocks until every queued write has finished (for tests and benchmarks).
    void waitForWrites() { writer->waitUntilIdle(); }

private:
    using Ring = elem::MultiChannelRingBuffer<float>;

    static std::uint64_t longestRecording(double sampleRate) {
        return std::min(static_cast<std::uint64_t>(std::max(1.0, std::min(maxCaptureSeconds() * sampleRate, 1e18))),
                        CaptureFile::maxFrames(fileChannels));
    }

    // A ring of another channel count: the open take ends with what the old ring holds.
    int replaceStream(std::size_t channels) {
        // A second: the smallest power of two not below the rate, for any rate a host can run at.
        std::size_t capacity = 1;
        while (static_cast<double>(capacity) < this->getSampleRate() && capacity < (std::size_t(1) << 22))
            capacity <<= 1;
        auto memory = this->reserveMemory(CaptureStream::bytesFor(channels, capacity));
        if (!memory)
            return propertyNotAllowed;
        if (stream)
            queueDrain(std::nullopt, stream->ring.framesWritten(), true);
        stream = std::make_shared<CaptureStream>(channels, capacity, std::move(*memory));
        streams.publish(stream);
        captureComplete.store(false, std::memory_order_relaxed);   // a mark in the old ring's stream
        queuedTo = 0;
        return propertyAccepted;
    }

    // Queues on the writer: the take that ended at `takeEnd` completed, the frames up to `upTo` drained
    // into the next, which ends there too when `finish` is set.
    void queueDrain(std::optional<std::uint64_t> takeEnd, std::uint64_t upTo, bool finish) {
        queuedTo = upTo;
        writer->addJob([recorder = recorder, stream = stream, takeEnd, upTo, finish,
                        snap = CaptureGrid { tempo.load(), grid }](ThreadPool::StopToken) {
            if (takeEnd) {
                recorder->drain(*stream, *takeEnd, snap);
                recorder->finishTake(snap);
            }
            recorder->drain(*stream, upTo, snap);
            if (finish)
                recorder->finishTake(snap);
        });
    }

    void write(Ring* ring, const elem::BlockContext<FloatType>& context, std::size_t channels, std::size_t start,
               std::size_t end) {
        if (ring == nullptr || end <= start)
            return;
        for (std::size_t c = 0; c < channels; ++c)
            segment[c] = context.inputData[c + 2] + start;
        ring->write(segment.data(), channels, end - start);
    }

    static_assert(std::is_same_v<FloatType, float>, "captures are written from single-precision samples");

    CaptureReportSink reportSink;

    // Property thread.
    std::shared_ptr<const std::vector<double>> grid = std::make_shared<const std::vector<double>>();
    std::shared_ptr<CaptureStream> stream;   // the newest, which the writer drains
    elem::SharedPtrHandover<CaptureStream> streams;
    std::uint64_t queuedTo = 0;   // the stream position the last drain asked for

    // Shared with the writer thread's jobs, which never hold the node.
    std::shared_ptr<CaptureRecorder> recorder;

    // Audio thread.
    std::array<const FloatType*, fileChannels> segment {};
    FloatType previousGate = 0;

    std::atomic<bool> captureComplete { false };
    std::atomic<std::uint64_t> completedAt { 0 };   // the ring's stream position where the last take ended
    AtomicNumber tempo { 0.0 };
    std::unique_ptr<ThreadPool> writer = std::make_unique<ThreadPool>(1);
};

} // namespace brisel
