#include "elem/builtins/AnalysisNodes.h"

#include "elem/MultiChannelRingBuffer.h"
#include "elem/SharedPtrHandover.h"
#include "elem/SingleWriterSingleReaderQueue.h"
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
constexpr std::size_t largestFrame = 8192;
constexpr std::size_t frameRingSize = 2 * largestFrame;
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
        while (blocks.pop(block))
            handler("meter", js::Object{{"source", sourceOf(*this)},
                                        {"min", static_cast<double>(block.first)},
                                        {"max", static_cast<double>(block.second)}});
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
        while (values.pop(x))
            handler("snapshot", js::Object{{"source", sourceOf(*this)}, {"data", static_cast<double>(x)}});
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
            if (int code = readNumber(v, 1, key == "size" ? largestFrame : maxScopeChannels, n))
                return code;
            (key == "size" ? frameSize : channels).store(static_cast<std::size_t>(n), std::memory_order_relaxed);
        } else if (key == "_internal:numChildren") {
            double children;
            if (int code = readNumber(v, 0, noLimit, children))
                return code;
            const auto n = static_cast<std::size_t>(std::min(children, static_cast<double>(maxScopeChannels)));
            if (!rings.newest() || rings.newest()->numChannels() != n) {
                auto memory = this->reserveMemory(n * frameRingSize * sizeof(FloatType));
                if (!memory)
                    return badValue;
                rings.publish(std::make_shared<BudgetedRing<FloatType>>(n, frameRingSize, std::move(*memory)));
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
            handler("scope", js::Object{{"source", sourceOf(*this)}, {"data", std::move(data)}});
        }
    }

private:
    std::atomic<std::size_t> frameSize{512};
    std::atomic<std::size_t> channels{1};
    SharedPtrHandover<MultiChannelRingBuffer<FloatType>> rings;
    std::vector<std::vector<FloatType>> scratch;
};

// In-place iterative radix-2 transform; twiddles are computed once per size.
class Fft {
public:
    void transform(std::vector<std::complex<double>>& x) {
        const std::size_t n = x.size();
        if (twiddles.size() != n / 2) {
            twiddles.resize(n / 2);
            for (std::size_t k = 0; k < n / 2; ++k)
                twiddles[k] = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n));
        }
        for (std::size_t i = 1, j = 0; i < n; ++i) {
            std::size_t bit = n >> 1;
            for (; j & bit; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
                std::swap(x[i], x[j]);
        }
        for (std::size_t len = 2; len <= n; len <<= 1) {
            const std::size_t step = n / len;
            for (std::size_t i = 0; i < n; i += len) {
                for (std::size_t k = 0; k < len / 2; ++k) {
                    const auto t = twiddles[k * step] * x[i + k + len / 2];
                    x[i + k + len / 2] = x[i + k] - t;
                    x[i + k] += t;
                }
            }
        }
    }

private:
    std::vector<std::complex<double>> twiddles;
};

template <typename FloatType>
class FftNode final : public GraphNode<FloatType> {
public:
    using GraphNode<FloatType>::GraphNode;

    int setProperty(const std::string& key, const js::Value& v) override {
        if (key == "size") {
            double n;
            if (int code = readNumber(v, 16, largestFrame, n))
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
        handler("fft", js::Object{{"source", sourceOf(*this)},
                                  {"data", js::Object{{"real", std::move(real)}, {"imag", std::move(imag)}}}});
    }

private:
    std::atomic<std::size_t> frameSize{1024};
    MultiChannelRingBuffer<FloatType> ring{1, frameRingSize};
    std::vector<FloatType> frame;
    std::vector<std::complex<double>> bins;
    NodeMemoryBudget::Reservation frameMemory;
    Fft fft;
};

// The ring carries two channels: the recorded sample, and a mark that ends a recording.
template <typename FloatType>
class CaptureNode final : public GraphNode<FloatType> {
public:
    CaptureNode(NodeId id, double sampleRate, int blockSize)
        : GraphNode<FloatType>(id, sampleRate, blockSize),
          ring(2, ringSizeFor(sampleRate)),
          values(static_cast<std::size_t>(std::max(blockSize, 0)) + 1),
          marks(values.size()) {}

    void process(const BlockContext<FloatType>& context) override {
        std::size_t pending = 0;
        for (std::size_t i = 0; i < context.numSamples; ++i) {
            const FloatType gate = inputOr(context, 0, i, FloatType(0));
            const FloatType x = inputOr(context, 1, i, FloatType(0));
            const bool high = isHigh(gate);
            if (high || recording) {
                values[pending] = high ? x : FloatType(0);
                marks[pending] = high ? FloatType(0) : FloatType(1);
                ++pending;
                if (pending == values.size())
                    flush(pending);
            }
            recording = high;
            context.outputData[0][i] = x;
        }
        flush(pending);
    }

    void processEvents(EventHandler& handler) override {
        while (ring.size() > 0) {
            const std::size_t n = std::min<std::size_t>(ring.size(), chunk.size() / 2);
            FloatType* parts[] = {chunk.data(), chunk.data() + chunk.size() / 2};
            if (!ring.read(parts, 2, n))
                break;
            for (std::size_t i = 0; i < n; ++i) {
                if (parts[1][i] > FloatType(0)) {
                    handler("capture", js::Object{{"source", sourceOf(*this)}, {"data", std::move(captured)}});
                    captured = {};
                } else {
                    captured.push_back(static_cast<float>(parts[0][i]));
                }
            }
        }
    }

private:
    static std::size_t ringSizeFor(double sampleRate) {
        std::size_t n = 1;
        while (static_cast<double>(n) < sampleRate && n < (std::size_t(1) << 24))
            n <<= 1;
        return n;
    }

    void flush(std::size_t& pending) {
        if (pending == 0)
            return;
        const FloatType* parts[] = {values.data(), marks.data()};
        ring.write(parts, 2, pending);
        pending = 0;
    }

    MultiChannelRingBuffer<FloatType> ring;
    std::vector<FloatType> values;   // audio thread scratch
    std::vector<FloatType> marks;
    bool recording = false;
    std::vector<FloatType> chunk = std::vector<FloatType>(8192);   // event thread scratch
    js::Float32Array captured;
};

} // namespace

template <typename FloatType>
void registerAnalysisNodes(const NodeTypeRegistrar<FloatType>& add) {
    add("meter", factory<MeterNode<FloatType>>());
    add("snapshot", factory<SnapshotNode<FloatType>>());
    add("scope", factory<ScopeNode<FloatType>>());
    add("fft", factory<FftNode<FloatType>>());
    add("capture", factory<CaptureNode<FloatType>>());
}

template void registerAnalysisNodes<float>(const NodeTypeRegistrar<float>&);

} // namespace elem
