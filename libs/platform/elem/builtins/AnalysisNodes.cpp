#include "elem/builtins/AnalysisNodes.h"

#include "elem/MultiChannelRingBuffer.h"
#include "elem/SharedPtrHandover.h"
#include "elem/SingleWriterSingleReaderQueue.h"
#include "elem/builtins/Fft.h"
#include "elem/builtins/NodeHelpers.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace elem {

namespace {

using namespace builtin;

constexpr std::size_t eventQueueSize = 64;
constexpr std::size_t smallestFrame = 256;
constexpr std::size_t largestFrame = 8192;
// The newest samples kept for "scope" and "fft" frames: when collection falls behind, the oldest go
// (so a frame of more than this many never completes).
constexpr std::size_t keptSamples = 8191;
constexpr std::size_t maxScopeChannels = 32;

bool isPowerOfTwo(double n) {
    const auto i = static_cast<std::size_t>(n);
    return static_cast<double>(i) == n && i > 0 && (i & (i - 1)) == 0;
}

// A ring that holds its share of the runtime's node memory for as long as it lives.
template <typename FloatType>
struct BudgetedRing final : MultiChannelRingBuffer<FloatType> {
    BudgetedRing(std::size_t numChannels, std::size_t capacity, NodeMemoryBudget::Reservation memory)
        : MultiChannelRingBuffer<FloatType>(numChannels, capacity), reservation(std::move(memory)) {}
    NodeMemoryBudget::Reservation reservation;
};

template <typename FloatType>
class MeterNode final : public GraphNode<FloatType> {
public:
    using GraphNode<FloatType>::GraphNode;

    void process(const BlockContext<FloatType>& context) override {
        passThrough(context);
        if (context.numSamples == 0)
            return;
        const auto [lo, hi] = std::minmax_element(context.outputData[0], context.outputData[0] + context.numSamples);
        blocks.push({*lo, *hi});
    }

    void processEvents(EventHandler& handler) override {
        std::pair<FloatType, FloatType> block;
        while (blocks.pop(block)) {
            auto event = namedEvent(*this);
            event.emplace("min", static_cast<double>(block.first));
            event.emplace("max", static_cast<double>(block.second));
            handler("meter", std::move(event));
        }
    }

private:
    SingleWriterSingleReaderQueue<std::pair<FloatType, FloatType>> blocks{eventQueueSize};
};

template <typename FloatType>
class SnapshotNode final : public GraphNode<FloatType> {
public:
    using GraphNode<FloatType>::GraphNode;

    void process(const BlockContext<FloatType>& context) override {
        for (std::size_t i = 0; i < context.numSamples; ++i) {
            const FloatType x = inputOr(context, 1, i, FloatType(0));
            if (edge(inputOr(context, 0, i, FloatType(0))))
                values.push(x);
            context.outputData[0][i] = x;
        }
    }

    void processEvents(EventHandler& handler) override {
        FloatType x;
        while (values.pop(x)) {
            auto event = namedEvent(*this);
            event.emplace("data", static_cast<double>(x));
            handler("snapshot", std::move(event));
        }
    }

private:
    SingleWriterSingleReaderQueue<FloatType> values{eventQueueSize};
    RisingEdge edge;
};

template <typename FloatType>
class ScopeNode final : public GraphNode<FloatType> {
public:
    using GraphNode<FloatType>::GraphNode;

    int setProperty(const std::string& key, const js::Value& v) override {
        if (key == "size" || key == "channels") {
            double n;
            if (int code = readNumber(v, key == "size" ? smallestFrame : 1, key == "size" ? largestFrame : maxScopeChannels, n))
                return code;
            (key == "size" ? frameSize : channels).store(static_cast<std::size_t>(n), std::memory_order_relaxed);
        } else if (key == "_internal:numChildren") {
            double children;
            if (int code = readNumber(v, 0, noLimit, children))
                return code;
            const auto n = static_cast<std::size_t>(std::min(children, static_cast<double>(maxScopeChannels)));
            if (!rings.newest() || rings.newest()->numChannels() != n) {
                auto memory = this->reserveMemory(n * keptSamples * sizeof(FloatType));
                if (!memory)
                    return badValue;
                rings.publish(std::make_shared<BudgetedRing<FloatType>>(n, keptSamples, std::move(*memory)));
            }
        }
        return GraphNode<FloatType>::setProperty(key, v);
    }

    void process(const BlockContext<FloatType>& context) override {
        passThrough(context);
        if (auto* ring = rings.current())
            ring->write(context.inputData, context.numInputChannels, context.numSamples);
    }

    // Reads the newest ring; what the audio thread wrote into an older one is given up.
    void processEvents(EventHandler& handler) override {
        auto* reading = rings.newest();
        if (!reading)
            return;
        const std::size_t size = frameSize.load(std::memory_order_relaxed);
        const std::size_t n = std::min(channels.load(std::memory_order_relaxed), reading->numChannels());
        scratch.resize(reading->numChannels());
        std::vector<FloatType*> pointers;
        for (auto& channel : scratch) {
            channel.resize(size);
            pointers.push_back(channel.data());
        }
        // One frame per collection, the oldest, once more than a frame is waiting.
        if (reading->size() > size && reading->read(pointers.data(), pointers.size(), size)) {
            js::Array data(n);
            for (std::size_t c = 0; c < n; ++c)
                data[c] = js::Float32Array(scratch[c].begin(), scratch[c].end());
            auto event = namedEvent(*this);
            event.emplace("data", std::move(data));
            handler("scope", std::move(event));
        }
    }

private:
    std::atomic<std::size_t> frameSize{512};
    std::atomic<std::size_t> channels{1};
    SharedPtrHandover<MultiChannelRingBuffer<FloatType>> rings;
    std::vector<std::vector<FloatType>> scratch;
};

template <typename FloatType>
class FftNode final : public GraphNode<FloatType> {
public:
    using GraphNode<FloatType>::GraphNode;

    int setProperty(const std::string& key, const js::Value& v) override {
        if (key == "size") {
            double n;
            if (int code = readNumber(v, smallestFrame, largestFrame, n))
                return code;
            if (!isPowerOfTwo(n))
                return badValue;
            // The frame and its transform are sized on the event thread from this.
            auto memory = this->reserveMemory(static_cast<std::size_t>(n) * (sizeof(FloatType) + sizeof(std::complex<double>)));
            if (!memory)
                return badValue;
            frameMemory = std::move(*memory);
            frameSize.store(static_cast<std::size_t>(n), std::memory_order_relaxed);
        }
        return GraphNode<FloatType>::setProperty(key, v);
    }

    void process(const BlockContext<FloatType>& context) override {
        passThrough(context);
        const FloatType* signal = context.outputData[0];
        ring.write(&signal, 1, context.numSamples);
    }

    void processEvents(EventHandler& handler) override {
        const std::size_t n = frameSize.load(std::memory_order_relaxed);
        frame.resize(n);
        FloatType* destination = frame.data();
        if (ring.size() < n || !ring.read(&destination, 1, n))
            return;
        bins.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Blackman-Harris (four terms).
            const double x = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1);
            const double window = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
            bins[i] = {frame[i] * window, 0.0};
        }
        fft.transform(bins);
        js::Float32Array real(n / 2 + 1), imag(n / 2 + 1);
        for (std::size_t k = 0; k <= n / 2; ++k) {
            real[k] = static_cast<float>(bins[k].real());
            imag[k] = static_cast<float>(bins[k].imag());
        }
        auto event = namedEvent(*this);
        event.emplace("data", js::Object{{"real", std::move(real)}, {"imag", std::move(imag)}});
        handler("fft", std::move(event));
    }

private:
    std::atomic<std::size_t> frameSize{1024};
    MultiChannelRingBuffer<FloatType> ring{1, keptSamples};
    std::vector<FloatType> frame;
    std::vector<std::complex<double>> bins;
    NodeMemoryBudget::Reservation frameMemory;
    Fft fft;
};

// The ring carries the recorded channels and a mark that ends a recording. "capture" records child 1
// and raises {data}; "mc.capture" records children 1 .. n (at most maxScopeChannels), passes each to
// its output and raises {data: [one float array per channel]}.
template <typename FloatType, bool multichannel>
class CaptureNode final : public GraphNode<FloatType> {
public:
    static constexpr std::size_t maxChannels = multichannel ? maxScopeChannels : 1;

    CaptureNode(NodeId id, double sampleRate, int blockSize)
        : GraphNode<FloatType>(id, sampleRate, blockSize),
          ring(maxChannels + 1, ringSizeFor(sampleRate)),
          pendingFrames(maxChannels + 1, std::vector<FloatType>(static_cast<std::size_t>(std::max(blockSize, 0)) + 1)) {}

    void process(const BlockContext<FloatType>& context) override {
        const std::size_t recorded = std::min(maxChannels, context.numInputChannels > 1 ? context.numInputChannels - 1 : std::size_t(1));
        channelsRecorded.store(recorded, std::memory_order_relaxed);
        auto& marks = pendingFrames[maxChannels];
        std::size_t pending = 0;
        for (std::size_t i = 0; i < context.numSamples; ++i) {
            const bool high = isHigh(inputOr(context, 0, i, FloatType(0)));
            if (high || recording) {
                for (std::size_t c = 0; c < recorded; ++c)
                    pendingFrames[c][pending] = high ? inputOr(context, c + 1, i, FloatType(0)) : FloatType(0);
                marks[pending] = high ? FloatType(0) : FloatType(1);
                ++pending;
                if (pending == marks.size())
                    flush(pending);
            }
            recording = high;
        }
        flush(pending);
        for (std::size_t c = 0; c < context.numOutputChannels; ++c)
            for (std::size_t i = 0; i < context.numSamples; ++i)
                context.outputData[c][i] = c < maxChannels ? inputOr(context, c + 1, i, FloatType(0)) : FloatType(0);
    }

    void processEvents(EventHandler& handler) override {
        const std::size_t channels = channelsRecorded.load(std::memory_order_relaxed);
        captured.resize(maxChannels);
        while (ring.size() > 0) {
            const std::size_t n = std::min<std::size_t>(ring.size(), chunkFrames);
            FloatType* parts[maxChannels + 1];
            for (std::size_t c = 0; c <= maxChannels; ++c)
                parts[c] = chunk.data() + c * chunkFrames;
            if (!ring.read(parts, maxChannels + 1, n))
                break;
            for (std::size_t i = 0; i < n; ++i) {
                if (parts[maxChannels][i] > FloatType(0)) {
                    auto event = namedEvent(*this);
                    event.emplace("data", takeCaptured(channels));
                    handler(multichannel ? "mc.capture" : "capture", std::move(event));
                    continue;
                }
                for (std::size_t c = 0; c < channels; ++c)
                    captured[c].push_back(static_cast<float>(parts[c][i]));
            }
        }
    }

private:
    static std::size_t ringSizeFor(double sampleRate) {
        std::size_t n = 1;
        const double frames = multichannel ? sampleRate / 4 : sampleRate;   // collected every few ms
        while (static_cast<double>(n) < frames && n < (std::size_t(1) << 24))
            n <<= 1;
        return n;
    }

    js::Value takeCaptured(std::size_t channels) {
        js::Value data;
        if constexpr (multichannel) {
            js::Array all;
            for (std::size_t c = 0; c < channels; ++c)
                all.push_back(std::move(captured[c]));
            data = std::move(all);
        } else {
            data = std::move(captured[0]);
        }
        for (auto& channel : captured)
            channel = {};
        return data;
    }

    void flush(std::size_t& pending) {
        if (pending == 0)
            return;
        const FloatType* parts[maxChannels + 1];
        for (std::size_t c = 0; c <= maxChannels; ++c)
            parts[c] = pendingFrames[c].data();
        ring.write(parts, maxChannels + 1, pending);
        pending = 0;
    }

    static constexpr std::size_t chunkFrames = 4096;

    MultiChannelRingBuffer<FloatType> ring;
    std::vector<std::vector<FloatType>> pendingFrames;   // audio thread scratch: the channels, then the marks
    bool recording = false;
    std::atomic<std::size_t> channelsRecorded{1};
    std::vector<FloatType> chunk = std::vector<FloatType>(chunkFrames * (maxChannels + 1));   // event thread scratch
    std::vector<js::Float32Array> captured;
};

} // namespace

template <typename FloatType>
void registerAnalysisNodes(const NodeTypeRegistrar<FloatType>& add) {
    add("meter", factory<MeterNode<FloatType>>());
    add("snapshot", factory<SnapshotNode<FloatType>>());
    add("scope", factory<ScopeNode<FloatType>>());
    add("fft", factory<FftNode<FloatType>>());
    add("capture", factory<CaptureNode<FloatType, false>>());
    add("mc.capture", factory<CaptureNode<FloatType, true>>());
}

template void registerAnalysisNodes<float>(const NodeTypeRegistrar<float>&);

} // namespace elem
