#include "elem/builtins/DelayNodes.h"

#include "elem/SharedPtrHandover.h"
#include "elem/builtins/NodeHelpers.h"
#include "elem/builtins/VectorClones.h"
#include "elem/builtins/ResetRequest.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace elem {

namespace {

using namespace builtin;

// Longest line a "size" may ask for: about six minutes at 48 kHz.
constexpr double maxDelaySamples = 1 << 24;

template <typename FloatType>
class UnitDelayNode final : public ResettableNode<FloatType> {
public:
    using ResettableNode<FloatType>::ResettableNode;

    void process(const BlockContext<FloatType>& context) override {
        if (this->resetDue())
            last = 0;
        if (context.numInputChannels == 0)
            return clearOutput(context);
        for (std::size_t i = 0; i < context.numSamples; ++i) {
            context.outputData[0][i] = last;
            last = context.inputData[0][i];
        }
    }

private:
    FloatType last = 0;
};

template <typename FloatType>
struct DelayLine {
    DelayLine(std::size_t size, NodeMemoryBudget::Reservation memory) : samples(size, FloatType(0)), reservation(std::move(memory)) {}
    std::vector<FloatType> samples;
    std::size_t write = 0;
    NodeMemoryBudget::Reservation reservation;
};

// Shared by "sdelay" and "delay": owns the line and its hand-over.
template <typename FloatType>
class DelayLineNode : public ResettableNode<FloatType> {
public:
    using ResettableNode<FloatType>::ResettableNode;

    int setProperty(const std::string& key, const js::Value& v) override {
        if (key == "size") {
            double size;
            if (int code = readNumber(v, 0, maxDelaySamples, size))
                return code;
            const auto length = static_cast<std::size_t>(size);
            auto memory = this->reserveMemory(length * sizeof(FloatType));
            if (!memory)
                return badValue;
            lines.publish(std::make_shared<DelayLine<FloatType>>(length, std::move(*memory)));
        }
        return GraphNode<FloatType>::setProperty(key, v);
    }

protected:
    // Audio thread: the current line (null before the first "size"), cleared when a reset is due.
    DelayLine<FloatType>* line() {
        auto* current = lines.current();
        if (this->resetDue() && current)
            std::fill(current->samples.begin(), current->samples.end(), FloatType(0));
        return current;
    }

private:
    SharedPtrHandover<DelayLine<FloatType>> lines;
};

template <typename FloatType>
class StaticDelayNode final : public DelayLineNode<FloatType> {
public:
    using DelayLineNode<FloatType>::DelayLineNode;

    void process(const BlockContext<FloatType>& context) override {
        if (context.numInputChannels == 0)
            return clearOutput(context);
        auto* l = this->line();
        const FloatType* x = context.inputData[0];
        FloatType* out = context.outputData[0];
        if (!l || l->samples.empty()) {
            std::copy_n(x, context.numSamples, out);
            return;
        }
        auto& s = l->samples;
        for (std::size_t i = 0; i < context.numSamples; ++i) {
            out[i] = s[l->write];   // written size samples ago
            s[l->write] = x[i];
            l->write = l->write + 1 == s.size() ? 0 : l->write + 1;
        }
    }
};

template <typename FloatType>
class VariableDelayNode final : public DelayLineNode<FloatType> {
public:
    VariableDelayNode(NodeId id, double sampleRate, int blockSize)
        : DelayLineNode<FloatType>(id, sampleRate, blockSize), taps(static_cast<std::size_t>(std::max(blockSize, 0))) {}

    void process(const BlockContext<FloatType>& context) override { renderBlock(context); }

    ELEM_VECTOR_CLONES void renderBlock(const BlockContext<FloatType>& context) {
        if (context.numInputChannels < 3)
            return clearOutput(context);
        auto* l = this->line();
        const FloatType* length = context.inputData[0];
        const FloatType* feedback = context.inputData[1];
        const FloatType* x = context.inputData[2];
        FloatType* out = context.outputData[0];
        if (!l || l->samples.empty()) {
            std::copy_n(x, context.numSamples, out);
            return;
        }
        FloatType* s = l->samples.data();
        const std::size_t size = l->samples.size();
        const double longest = static_cast<double>(size);   // a length at or past the size reads the oldest sample
        std::size_t write = l->write;
        auto advance = [size](std::size_t& index) { index = index + 1 == size ? 0 : index + 1; };
        if (const double len = clampedSignal(length[0], 0.0, longest); len >= 1
            && inputConstant(context, 0)) {
            // One length over the block (at least a sample): both taps move along with the write
            // position, and in stretches of at most the length every tap reads what was written before
            // the stretch: all its reads first, then all its writes, each over runs of the line that do
            // not wrap (loops that vectorise).
            const auto whole = static_cast<std::size_t>(len);
            const double frac = len - static_cast<double>(whole);
            const bool blend = frac > 0 && whole + 1 <= size;
            for (std::size_t from = 0; from < context.numSamples;) {
                const std::size_t n = std::min(context.numSamples - from, whole);
                const std::size_t a = write >= whole ? write - whole : write + size - whole;
                if (!blend) {
                    passStretch(n, s, size, a, write, x + from, feedback + from, out + from);
                    write = write + n >= size ? write + n - size : write + n;
                    from += n;
                    continue;
                }
                readTaps(n, s, size, a, a == 0 ? size - 1 : a - 1, out + from,
                         [frac](double older, double newer) { return newer + frac * (older - newer); });
                for (std::size_t i = 0; i < n;) {
                    const std::size_t run = std::min(n - i, size - write);
                    FloatType* w = s + write;
                    const FloatType* in = x + from + i;
                    const FloatType* gain = feedback + from + i;
                    const double* tap = taps.data() + i;
                    for (std::size_t k = 0; k < run; ++k)
                        w[k] = static_cast<FloatType>(in[k] + gain[k] * tap[k]);
                    i += run;
                    write = write + run == size ? 0 : write + run;
                }
                from += n;
            }
            l->write = write;
            return;
        }
        for (std::size_t i = 0; i < context.numSamples; ++i) {
            const double len = clampedSignal(length[i], 0.0, longest);
            const auto whole = static_cast<std::size_t>(len);
            const double frac = len - static_cast<double>(whole);
            // Tap k (1 to size) reads the line's input of k samples ago; tap 0 is this sample's input.
            auto tap = [&](std::size_t k) -> double {
                if (k == 0)
                    return x[i];
                return s[write >= k ? write - k : write + size - k];
            };
            const double a = tap(whole);
            const double y = frac > 0 && whole + 1 <= size ? a + frac * (tap(whole + 1) - a) : a;
            out[i] = static_cast<FloatType>(y);
            s[write] = static_cast<FloatType>(x[i] + feedback[i] * y);
            advance(write);
        }
        l->write = write;
    }

private:
    // A stretch of whole samples' taps: n taps from line position a to out, and the stretch's input
    // with their feedback to the line from position `write` on, over runs where neither position wraps.
    // The taps read either what the line held before the run, or (for a length within a run of the
    // size) positions ahead of the run's writes, each before the write that reaches it, in vectors as
    // well as one by one: the loop needs no check for overlaps.
    [[gnu::always_inline]] static void passStretch(std::size_t n, FloatType* s, std::size_t size, std::size_t a, std::size_t write,
                                                   const FloatType* x, const FloatType* feedback, FloatType* out) {
        // A long line's taps for the next short block were written a delay ago and have left the caches,
        // in runs too short for the processor to fetch ahead of: ask for them now, while the graph's
        // other nodes hide the wait. Longer blocks' runs the processor fetches ahead of itself.
        constexpr std::size_t lineSamples = 64 / sizeof(FloatType);
        if (n <= 8 * lineSamples && a + 2 * n <= size)
            for (std::size_t k = 0; k < n; k += lineSamples)
                __builtin_prefetch(s + a + n + k);
        if (n <= size - a && n <= size - write)   // mostly: one run
            return passRun(n, s + a, s + write, x, feedback, out);
        for (std::size_t i = 0; i < n;) {
            const std::size_t run = std::min({n - i, size - a, size - write});
            passRun(run, s + a, s + write, x + i, feedback + i, out + i);
            i += run;
            a = a + run == size ? 0 : a + run;
            write = write + run == size ? 0 : write + run;
        }
    }

    [[gnu::always_inline]] static void passRun(std::size_t run, const FloatType* tap, FloatType* w, const FloatType* x,
                                               const FloatType* feedback, FloatType* out) {
#pragma GCC ivdep
        for (std::size_t k = 0; k < run; ++k) {
            const FloatType y = tap[k];
            out[k] = y;
            w[k] = x[k] + feedback[k] * y;
        }
    }

    // The taps of n samples from line positions a (the newer sample) and b (the one before it),
    // blended by tap(older, newer), into taps and out.
    template <typename Tap>
    [[gnu::always_inline]] void readTaps(std::size_t n, const FloatType* s, std::size_t size, std::size_t a, std::size_t b,
                                         FloatType* out, Tap tap) {
        for (std::size_t i = 0; i < n;) {
            const std::size_t run = std::min({n - i, size - a, size - b});
            const FloatType* newer = s + a;
            const FloatType* older = s + b;
            for (std::size_t k = 0; k < run; ++k) {
                const double y = tap(static_cast<double>(older[k]), static_cast<double>(newer[k]));
                taps[i + k] = y;
                out[i + k] = static_cast<FloatType>(y);
            }
            i += run;
            a = a + run == size ? 0 : a + run;
            b = b + run == size ? 0 : b + run;
        }
    }

    std::vector<double> taps;   // a stretch's delayed samples, before they are written back
};

} // namespace

template <typename FloatType>
void registerDelayNodes(const NodeTypeRegistrar<FloatType>& add) {
    add("z", factory<UnitDelayNode<FloatType>>());
    add("sdelay", factory<StaticDelayNode<FloatType>>());
    add("delay", factory<VariableDelayNode<FloatType>>());
}

template void registerDelayNodes<float>(const NodeTypeRegistrar<float>&);

} // namespace elem
