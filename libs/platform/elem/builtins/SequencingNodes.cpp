#include "elem/builtins/SequencingNodes.h"

#include "elem/SharedPtrHandover.h"
#include "elem/SingleWriterSingleReaderQueue.h"
#include "elem/builtins/NodeHelpers.h"
#include "elem/builtins/ResetRequest.h"
#include "elem/builtins/SparseSequence.h"
#include "elem/builtins/VectorClones.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace elem {

namespace {

using namespace builtin;

constexpr std::size_t eventQueueSize = 64;
constexpr double maxIndex = 1 << 30;
constexpr double maxPeriodSamples = 9007199254740992.0;   // 2^53: every period below is exact

// Reads an array of numbers, answering the property code of a refusal.
int numbersOf(const js::Value& v, std::vector<double>& out) {
    if (!v.isArray())
        return wrongType;
    for (const auto& item : v.getArray()) {
        if (!item.isNumber())
            return wrongType;
        out.push_back(item.getNumber());
    }
    return accepted;
}

template <typename FloatType, bool continuousOffset>
class StepSequenceNode final : public ResettableNode<FloatType> {
public:
    using ResettableNode<FloatType>::ResettableNode;

    int setProperty(const std::string& key, const js::Value& v) override {
        if (key == "seq") {
            auto values = std::make_shared<std::vector<double>>();
            if (int code = numbersOf(v, *values))
                return code;
            values->shrink_to_fit();
            sequences.publish(std::move(values));
        } else if (key == "offset") {
            double n;
            if (int code = readNumber(v, 0, maxIndex, n))
                return code;
            offset.store(static_cast<std::size_t>(n), std::memory_order_relaxed);
        } else if (key == "loop" || key == "hold") {
            if (!v.isBool())
                return wrongType;
            (key == "loop" ? loop : hold).store(v.getBool(), std::memory_order_relaxed);
        }
        return GraphNode<FloatType>::setProperty(key, v);
    }

    void process(const BlockContext<FloatType>& context) override {
        const auto* values = sequences.current();
        if (this->resetDue()) {
            index = 0;
            playing = continuousOffset;
            heard = nullptr;   // read the sequence again from the start
        }
        const std::size_t n = values ? values->size() : 0;
        const std::size_t off = offset.load(std::memory_order_relaxed);
        const bool looping = loop.load(std::memory_order_relaxed);
        const bool holding = hold.load(std::memory_order_relaxed);
        // The step at `at` of the current sequence: past the end of one that does not loop, the last.
        auto stepAt = [&](std::size_t at) { return (*values)[looping ? at % n : std::min(at, n - 1)]; };
        // A new sequence sounds at once: "seq2" its step at the place reached, "seq" the step it
        // would play next (from the same place within the new sequence).
        if (values != heard) {
            heard = values;
            if (n > 0 && !continuousOffset)
                index %= n;
            if (n > 0 && playing)
                current = stepAt(continuousOffset ? index + off : index);
        }
        for (std::size_t i = 0; i < context.numSamples; ++i) {
            const FloatType t = inputOr(context, 0, i, FloatType(0));
            const bool reset = resetEdge(inputOr(context, 1, i, FloatType(0)));
            if (reset && !continuousOffset)
                index = off;
            if (triggerEdge(t) && n > 0) {
                // "seq2" moves on before it reads, "seq" after.
                if (continuousOffset)
                    ++index;
                const std::size_t at = continuousOffset ? index + off : index;
                playing = true;
                current = stepAt(at);
                if (!continuousOffset)
                    index = looping ? (at + 1) % n : index + 1;
            }
            // "seq2" takes a reset after a trigger of the same sample, and plays its first step.
            if (reset && continuousOffset) {
                index = 0;
                if (n > 0)
                    current = stepAt(off);
            }
            // Without "hold" a step sounds while its trigger is high, scaled by it, and a sequence that
            // does not loop falls silent once it has stepped past its end ("seq" past its last step).
            const bool ended = !looping && (continuousOffset ? index + off : index) >= n;
            const double level = holding ? current : isHigh(t) && !ended ? current * static_cast<double>(t) : 0.0;
            context.outputData[0][i] = playing ? static_cast<FloatType>(level) : FloatType(0);
        }
    }

private:
    SharedPtrHandover<std::vector<double>> sequences;
    std::atomic<std::size_t> offset{0};
    std::atomic<bool> loop{true};
    std::atomic<bool> hold{false};

    const std::vector<double>* heard = nullptr;
    std::size_t index = 0;
    double current = 0;
    bool playing = continuousOffset;   // "seq" is silent until its first trigger
    RisingEdge triggerEdge, resetEdge;
};

template <typename FloatType>
class SparseSequenceNode final : public ResettableNode<FloatType> {
public:
    using ResettableNode<FloatType>::ResettableNode;

    int setProperty(const std::string& key, const js::Value& v) override {
        if (key == "seq") {
            auto sequence = std::make_shared<SparseSequence>();
            if (int code = readEvents(v, "tickTime", *sequence))
                return code;
            sequences.publish(std::move(sequence));
        } else if (key == "loop") {
            if (v.isBool() && !v.getBool()) {
                loopEnd.store(0, std::memory_order_relaxed);
            } else {
                std::vector<double> bounds;
                if (numbersOf(v, bounds) != accepted || bounds.size() != 2)
                    return wrongType;
                if (!(bounds[0] >= 0 && bounds[1] > bounds[0]))
                    return badValue;
                loopStart.store(bounds[0], std::memory_order_relaxed);
                loopEnd.store(bounds[1], std::memory_order_relaxed);
            }
        } else if (key == "offset") {
            double n;
            if (int code = readNumber(v, -noLimit, noLimit, n))
                return code;
            offset.store(n, std::memory_order_relaxed);
        } else if (key == "interpolate") {
            double n;   // a number, as the published runtime takes it (true and false are refused)
            if (int code = readNumber(v, -noLimit, noLimit, n))
                return code;
            interpolate.store(n != 0, std::memory_order_relaxed);
        }
        return GraphNode<FloatType>::setProperty(key, v);
    }

    void process(const BlockContext<FloatType>& context) override {
        const auto* sequence = sequences.current();
        if (this->resetDue()) {
            tick = -1;
            current = 0;
        }
        const double start = loopStart.load(std::memory_order_relaxed);
        const double end = loopEnd.load(std::memory_order_relaxed);
        const double shift = offset.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < context.numSamples; ++i) {
            if (resetEdge(inputOr(context, 1, i, FloatType(0))))
                tick = -1;
            if (triggerEdge(inputOr(context, 0, i, FloatType(0)))) {
                tick += 1;
                if (end > start && tick + shift >= end)
                    tick = start - shift;
                if (sequence)
                    current = valueAt(*sequence, tick + shift);
            }
            context.outputData[0][i] = static_cast<FloatType>(current);
        }
    }

private:
    // The value of the last event at or before `at` (the one held before the first); with
    // "interpolate", a tick between two events takes the straight line between their values.
    double valueAt(const SparseSequence& s, double at) const {
        auto it = std::upper_bound(s.times.begin(), s.times.end(), at);
        if (it == s.times.begin())
            return current;
        const auto before = static_cast<std::size_t>(it - s.times.begin()) - 1;
        if (!interpolate.load(std::memory_order_relaxed) || it == s.times.end())
            return s.values[before];
        const double t0 = s.times[before], t1 = s.times[before + 1];
        return s.values[before] + (at - t0) / (t1 - t0) * (s.values[before + 1] - s.values[before]);
    }

    SharedPtrHandover<SparseSequence> sequences;
    std::atomic<double> loopStart{0};
    std::atomic<double> loopEnd{0};
    std::atomic<double> offset{0};
    std::atomic<bool> interpolate{false};

    double tick = -1;
    double current = 0;
    RisingEdge triggerEdge, resetEdge;
};

// "sparseq2": the value of the last entry at or before the time on child 0 (0 before the first), or
// with "interpolate" the straight line between the entries around it.
template <typename FloatType>
class TimedSequenceNode final : public GraphNode<FloatType> {
public:
    using GraphNode<FloatType>::GraphNode;

    int setProperty(const std::string& key, const js::Value& v) override {
        if (key == "seq") {
            auto sequence = std::make_shared<SparseSequence>();
            if (int code = readEvents(v, "time", *sequence))
                return code;
            sequences.publish(std::move(sequence));
        } else if (key == "interpolate") {
            if (!v.isNumber() && !v.isBool())
                return wrongType;
            interpolate.store(v.isBool() ? v.getBool() : v.getNumber() != 0, std::memory_order_relaxed);
        }
        return GraphNode<FloatType>::setProperty(key, v);
    }

    void process(const BlockContext<FloatType>& context) override {
        const auto* s = sequences.current();
        if (!s || s->times.empty() || context.numInputChannels == 0)
            return clearOutput(context);
        const bool linear = interpolate.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < context.numSamples; ++i) {
            const double t = context.inputData[0][i];
            const auto next = static_cast<std::size_t>(std::upper_bound(s->times.begin(), s->times.end(), t) - s->times.begin());
            double y = 0;
            if (next > 0) {
                y = s->values[next - 1];
                if (linear && next < s->times.size()) {
                    const double t0 = s->times[next - 1], t1 = s->times[next];
                    y += (s->values[next] - y) * (t - t0) / (t1 - t0);
                }
            }
            context.outputData[0][i] = static_cast<FloatType>(y);
        }
    }

private:
    SharedPtrHandover<SparseSequence> sequences;
    std::atomic<bool> interpolate{false};
};

template <typename FloatType>
class MetroNode final : public GraphNode<FloatType> {
public:
    MetroNode(NodeId id, double sampleRate, int blockSize, const AudioThreadState<FloatType>& audioState)
        : GraphNode<FloatType>(id, sampleRate, blockSize), audio(audioState), rises(eventQueueSize) {
        setInterval(1000.0);
    }

    int setProperty(const std::string& key, const js::Value& v) override {
        if (key == "interval") {
            double ms;
            if (int code = readNumber(v, std::numeric_limits<double>::min(), noLimit, ms))
                return code;
            if (!(ms * this->getSampleRate() / 1000.0 <= maxPeriodSamples))
                return badValue;
            setInterval(ms);
        }
        return GraphNode<FloatType>::setProperty(key, v);
    }

    void process(const BlockContext<FloatType>& context) override {
        const std::int64_t period = periodSamples.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < context.numSamples; ++i) {
            const std::int64_t now = audio.sampleTime + static_cast<std::int64_t>(i);
            const std::int64_t phase = now % period;
            if (phase == 0)
                rises.push(now);   // a full queue drops the event, never the pulse
            context.outputData[0][i] = phase < (period + 1) / 2 ? FloatType(1) : FloatType(0);
        }
    }

    void processEvents(EventHandler& handler) override {
        std::int64_t at;
        while (rises.pop(at))
            handler("metro", namedEvent(*this));
    }

private:
    void setInterval(double ms) {
        const double samples = std::round(ms * this->getSampleRate() / 1000.0);
        periodSamples.store(static_cast<std::int64_t>(std::max(samples, 1.0)), std::memory_order_relaxed);
    }

    const AudioThreadState<FloatType>& audio;
    std::atomic<std::int64_t> periodSamples{1};
    SingleWriterSingleReaderQueue<std::int64_t> rises;
};

template <typename FloatType>
class CounterNode final : public ResettableNode<FloatType> {
public:
    using ResettableNode<FloatType>::ResettableNode;

    void process(const BlockContext<FloatType>& context) override { renderBlock(context); }

    ELEM_VECTOR_CLONES void renderBlock(const BlockContext<FloatType>& context) {
        if (this->resetDue())
            count = 0;
        const std::size_t n = context.numSamples;
        markOutputSteady(context, false);
        if (context.numInputChannels > 0 && n > 0) {
            // A gate that stays full or stays off over the block: counts or zeros without a test a sample.
            const FloatType* gate = context.inputData[0];
            int full = 0;
            if (inputSteady(context, 0))
                full = isFull(gate[0]) ? static_cast<int>(n) : 0;
            else
                for (std::size_t i = 0; i < n; ++i)
                    full += isFull(gate[i]);
            if (full == static_cast<int>(n)) {
                // (A 32-bit index, which vector code converts; in single precision while every count
                // below 2^24 is exact there.)
                if (count + static_cast<double>(n) <= exactSingleCount)
                    for (std::int32_t i = 0; i < full; ++i)
                        context.outputData[0][i] = static_cast<FloatType>(static_cast<float>(count) + static_cast<float>(i));
                else
                    for (std::int32_t i = 0; i < full; ++i)
                        context.outputData[0][i] = static_cast<FloatType>(count + static_cast<double>(i));
                count += static_cast<double>(n);
                return;
            }
            if (full == 0) {
                std::fill_n(context.outputData[0], n, FloatType(0));
                count = 0;
                markOutputSteady(context, true);
                return;
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (isFull(inputOr(context, 0, i, FloatType(0)))) {
                context.outputData[0][i] = static_cast<FloatType>(count);
                count += 1;
            } else {
                count = 0;
                context.outputData[0][i] = FloatType(0);
            }
        }
    }

private:
    static constexpr double exactSingleCount = 16777216.0;   // 2^24
    double count = 0;
};

template <typename FloatType>
class LatchNode final : public ResettableNode<FloatType> {
public:
    using ResettableNode<FloatType>::ResettableNode;

    void process(const BlockContext<FloatType>& context) override {
        if (this->resetDue())
            held = 0;
        for (std::size_t i = 0; i < context.numSamples; ++i) {
            if (edge(inputOr(context, 0, i, FloatType(0))))
                held = inputOr(context, 1, i, FloatType(0));
            context.outputData[0][i] = held;
        }
    }

private:
    FloatType held = 0;
    RisingEdge edge;
};

template <typename FloatType>
class AccumNode final : public ResettableNode<FloatType> {
public:
    using ResettableNode<FloatType>::ResettableNode;

    void process(const BlockContext<FloatType>& context) override {
        if (this->resetDue())
            sum = 0;
        for (std::size_t i = 0; i < context.numSamples; ++i) {
            if (edge(inputOr(context, 1, i, FloatType(0))))
                sum = 0;
            sum += inputOr(context, 0, i, FloatType(0));
            context.outputData[0][i] = static_cast<FloatType>(sum);
        }
    }

private:
    double sum = 0;
    RisingEdge edge;
};

template <typename FloatType>
class MaxHoldNode final : public ResettableNode<FloatType> {
public:
    using ResettableNode<FloatType>::ResettableNode;

    int setProperty(const std::string& key, const js::Value& v) override {
        if (key == "hold") {
            double ms;
            if (int code = readNumber(v, 0, noLimit, ms))
                return code;
            // A hold that is not a whole number of samples is cut short (220.5 holds for 220).
            holdSamples.store(std::floor(ms * this->getSampleRate() / 1000.0), std::memory_order_relaxed);
        }
        return GraphNode<FloatType>::setProperty(key, v);
    }

    void process(const BlockContext<FloatType>& context) override {
        if (this->resetDue())
            peak = -std::numeric_limits<FloatType>::infinity();
        const double hold = holdSamples.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < context.numSamples; ++i) {
            const FloatType x = inputOr(context, 0, i, FloatType(0));
            // A peak holds for "hold" samples counting its own; the next sample takes the input.
            if (edge(inputOr(context, 1, i, FloatType(0))) || x > peak || (hold > 0 && ++heldFor >= hold)) {
                peak = x;
                heldFor = 0;
            }
            context.outputData[0][i] = peak;
        }
    }

private:
    std::atomic<double> holdSamples{0};
    FloatType peak = -std::numeric_limits<FloatType>::infinity();
    double heldFor = 0;
    RisingEdge edge;
};

template <typename FloatType>
class OnceNode final : public GraphNode<FloatType> {
public:
    using GraphNode<FloatType>::GraphNode;

    int setProperty(const std::string& key, const js::Value& v) override {
        if (key == "arm") {
            if (!v.isBool())
                return wrongType;
            armed.store(v.getBool(), std::memory_order_relaxed);
            if (v.getBool())
                rearm.request();
        }
        return GraphNode<FloatType>::setProperty(key, v);
    }

    void process(const BlockContext<FloatType>& context) override {
        if (rearm.take())
            ready = true;
        if (!armed.load(std::memory_order_relaxed))
            ready = false;
        for (std::size_t i = 0; i < context.numSamples; ++i) {
            const FloatType x = inputOr(context, 0, i, FloatType(0));
            if (edge(x) && ready) {
                passing = true;
                ready = false;
            }
            if (passing && !isHigh(x))
                passing = false;
            context.outputData[0][i] = passing ? x : FloatType(0);
        }
    }

    void reset() override { rearm.request(); }

private:
    std::atomic<bool> armed{false};
    ResetRequest rearm;
    bool ready = false;
    bool passing = false;
    RisingEdge edge;
};

} // namespace

template <typename FloatType>
void registerSequencingNodes(const NodeTypeRegistrar<FloatType>& add, const AudioThreadState<FloatType>& audio) {
    using F = FloatType;
    const auto* state = &audio;
    add("seq", factory<StepSequenceNode<F, false>>());
    add("seq2", factory<StepSequenceNode<F, true>>());
    add("sparseq", factory<SparseSequenceNode<F>>());
    add("sparseq2", factory<TimedSequenceNode<F>>());
    add("metro", [state](NodeId id, double sr, int bs) { return std::make_shared<MetroNode<F>>(id, sr, bs, *state); });
    add("counter", factory<CounterNode<F>>());
    add("latch", factory<LatchNode<F>>());
    add("accum", factory<AccumNode<F>>());
    add("maxhold", factory<MaxHoldNode<F>>());
    add("once", factory<OnceNode<F>>());
}

template void registerSequencingNodes<float>(const NodeTypeRegistrar<float>&, const AudioThreadState<float>&);

} // namespace elem
