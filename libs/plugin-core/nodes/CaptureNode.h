#pragma once
// "brisel::capture": records its children while a gate is high and, when the gate falls, writes the
// recording to a new 16-bit WAV file, its length snapped down to the longest "quantizationBeats" length
// (in beats at the tempo of child 1) that fits, then tells the page with a "brisel.capture" event
// {source, filename, durationMs}. Children: gate, tempo in BPM, then up to 32 channels to record, which
// the node passes through. Each file comes from the capture-path provider; without one (an offline
// render) nothing is written.
//
// The audio thread writes a ring that reaches it through a hand-over (a ring replaced for a new child
// count is freed only once the audio thread has moved on); the event collector drains it into the
// recording and queues the write on the node's own writer thread. A job holds the recording and a box
// for its result, never the node. A gate held open for ever is cut into recordings of at most
// BRISEL_MAX_CAPTURE_SECONDS each (default 30 minutes).

#include "AudioBufferView.h"
#include "AudioFileHelpers.h"
#include "CapturePathProvider.h"
#include "MusicalTime.h"
#include "NodeProperties.h"
#include "ThreadPool.h"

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
    static constexpr std::size_t collectFrames = 8192;

    CaptureNode(elem::NodeId id, double sampleRate, int blockSize, CapturePathProvider provider)
        : elem::GraphNode<FloatType>(id, sampleRate, blockSize), capturePathProvider(std::move(provider)),
          maxFrames(static_cast<std::size_t>(std::max(1.0, maxCaptureSeconds() * sampleRate))) {}

    // The pool goes first: a write already queued finishes before the rest of the node is released.
    ~CaptureNode() override { writer.reset(); }

    int setProperty(const std::string& key, const elem::js::Value& value) override {
        if (key == "_internal:numChildren") {
            if (!value.isNumber())
                return propertyWrongKind;
            const double children = value.getNumber();
            if (children > 2) {
                const auto channels = static_cast<std::size_t>(std::min(children - 2, static_cast<double>(maxChannels)));
                std::size_t capacity = 1;
                while (capacity < static_cast<std::size_t>(this->getSampleRate()))
                    capacity <<= 1;
                rings.publish(std::make_shared<elem::MultiChannelRingBuffer<FloatType>>(channels, capacity));
                collect.assign(channels, std::vector<FloatType>(collectFrames));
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
        const std::size_t recorded = std::min(context.numInputChannels - 2, maxChannels);
        for (std::size_t c = 0; c < context.numOutputChannels; ++c) {
            if (c + 2 < context.numInputChannels)
                std::copy_n(context.inputData[c + 2], n, context.outputData[c]);
            else
                std::fill_n(context.outputData[c], n, FloatType(0));
        }
        if (n == 0)
            return;
        auto* ring = rings.current();
        const FloatType* gate = context.inputData[0];
        std::size_t start = 0, end = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const FloatType g = gate[i];
            const FloatType difference = g - previousGate;
            previousGate = g;
            if (difference < 0) {
                write(ring, context, recorded, start, end);
                captureComplete.store(true);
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
        while (const std::size_t waiting = ring->size()) {
            const std::size_t frames = std::min(waiting, collectFrames);
            const std::size_t channels = std::min(collect.size(), ring->numChannels());
            std::array<FloatType*, maxChannels> pointers {};
            for (std::size_t c = 0; c < channels; ++c)
                pointers[c] = collect[c].data();
            if (!ring->read(pointers.data(), channels, frames))
                break;
            // A recording that reaches the longest allowed is completed; the rest starts a new one.
            for (std::size_t taken = 0; taken < frames;) {
                captured.resize(channels);
                const std::size_t room = maxFrames - (channels > 0 ? captured[0].size() : 0);
                const std::size_t part = std::min(frames - taken, room);
                for (std::size_t c = 0; c < channels; ++c)
                    captured[c].insert(captured[c].end(), collect[c].begin() + static_cast<std::ptrdiff_t>(taken),
                                       collect[c].begin() + static_cast<std::ptrdiff_t>(taken + part));
                taken += part;
                if (channels == 0)
                    break;
                if (captured[0].size() >= maxFrames)
                    finishRecording();
            }
        }
        if (captureComplete.exchange(false))
            finishRecording();
        std::optional<Result> result;
        {
            std::lock_guard lock(results->mutex);
            result.swap(results->last);
        }
        if (result)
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

    void write(elem::MultiChannelRingBuffer<FloatType>* ring, const elem::BlockContext<FloatType>& context,
               std::size_t channels, std::size_t start, std::size_t end) {
        if (ring == nullptr || end <= start)
            return;
        for (std::size_t c = 0; c < channels; ++c)
            segment[c] = context.inputData[c + 2] + start;
        ring->write(segment.data(), channels, end - start);
    }

    // Message thread: hands the recording to the writer, or drops it when there is nowhere to write.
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
            if (!writeBufferToWav(path, { left, right, length }, rate, 16).ok())
                return;
            std::lock_guard lock(results->mutex);
            results->last = Result { path.string(), static_cast<double>(length) / rate * 1000.0 };
        });
    }

    static_assert(std::is_same_v<FloatType, float>, "captures are written from single-precision samples");

    CapturePathProvider capturePathProvider;
    const std::size_t maxFrames;

    // Property thread.
    std::vector<double> grid;
    elem::SharedPtrHandover<elem::MultiChannelRingBuffer<FloatType>> rings;

    // Message thread.
    std::vector<std::vector<FloatType>> collect;
    std::vector<std::vector<float>> captured;
    std::shared_ptr<Results> results = std::make_shared<Results>();

    // Audio thread.
    std::array<const FloatType*, maxChannels> segment {};
    FloatType previousGate = 0;

    std::atomic<bool> captureComplete { false };
    AtomicNumber tempo { 0.0 };
    std::unique_ptr<ThreadPool> writer = std::make_unique<ThreadPool>(1);
};

} // namespace brisel
