#include "elem/builtins/SampleNodes.h"

#include "elem/SharedPtrHandover.h"
#include "elem/builtins/NodeHelpers.h"
#include "elem/builtins/ResetRequest.h"
#include "elem/builtins/ResourceProperty.h"
#include "elem/builtins/VectorClones.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace elem {

namespace {

using namespace builtin;

using Resource = const SharedResource;

// Linear interpolation between neighbouring samples; positions outside the data read silence. Past the
// last sample the line runs to silence, or stays at that sample with `holdLast`.
float readAt(const BufferView& data, double position, bool holdLast) {
    if (!(position >= 0 && position < static_cast<double>(data.size)))
        return 0.0f;
    const auto i = static_cast<std::size_t>(position);
    const float a = data.data[i];
    const float b = i + 1 < data.size ? data.data[i + 1] : holdLast ? a : 0.0f;
    return a + static_cast<float>(position - static_cast<double>(i)) * (b - a);
}

// The end of the run from `from` over which a pulse train stays high, or stays low, as it is there: the
// first sample after it that is not, or n. Whole stretches of 16 samples are tested at once.
template <typename FloatType>
ELEM_VECTOR_CLONES std::size_t endOfLevel(const FloatType* x, std::size_t from, std::size_t n) {
    constexpr std::size_t stretch = 16;
    const bool high = isHigh(x[from]);
    std::size_t to = from + 1;
    for (; to + stretch <= n; to += stretch) {
        int others = 0;
        for (std::size_t i = 0; i < stretch; ++i)
            others += isHigh(x[to + i]) != high;
        if (others != 0)
            break;
    }
    while (to < n && isHigh(x[to]) == high)
        ++to;
    return to;
}

// Adds count samples of d, read from first on by rate per sample (within [0, lastIndex]; past the last
// sample the line runs to silence), at a level target + offset kept[k] (in single precision), to out. (Its own function, with
// 32-bit counts and both neighbours read either way, so that the loop vectorises.) A run `inside`
// the data, whose every position lies before the last sample, reads both neighbours from one index.
template <bool inside, typename FloatType>
ELEM_VECTOR_CLONES void addSteadyRun(FloatType* __restrict out, const float* __restrict d, std::int32_t lastIndex, double first,
                                     double rate, std::int32_t count, const float* __restrict kept, float target,
                                     float offset) {
    for (std::int32_t k = 0; k < count; ++k) {
        const double position = first + static_cast<double>(k) * rate;
        const auto i = static_cast<std::int32_t>(position);
        const float a = d[i];
        float b;
        if constexpr (inside) {
            b = d[i + 1];
        } else {
            const float next = d[std::min(i + 1, lastIndex)];
            b = i < lastIndex ? next : 0.0f;
        }
        const float sample = a + static_cast<float>(position - static_cast<double>(i)) * (b - a);
        out[k] += static_cast<FloatType>(sample * (target + offset * kept[k]));
    }
}

// Eight samples of single precision, and their indices, in GCC's vector types: the shuffles below
// take them, which vectorised loops would otherwise form by loading each sample on its own.
using Floats8 = float __attribute__((vector_size(32)));
using Indices8 = std::int32_t __attribute__((vector_size(32)));

// addSteadyRun's loop for groups of eight samples inside the data at a rate above 0: each group loads
// `pairs` pairs of windows of 8 samples from its first position's whole sample on and picks both
// neighbours of each position from them by shuffles. A group's positions are formed in single
// precision from its first whole sample, taken in double: they lie below 1 + 7 rate past it, which
// single precision holds to within 2e-6 of a sample.
template <int pairs>
ELEM_VECTOR_CLONES void addWindowedRun(float* __restrict out, const float* __restrict d, double first, double rate,
                                       std::int32_t groups, const float* __restrict kept, float target, float offset) {
    const Floats8 steps = Floats8{0, 1, 2, 3, 4, 5, 6, 7} * static_cast<float>(rate);
    for (std::int32_t g = 0; g < groups; ++g) {
        const double start = first + static_cast<double>(8 * g) * rate;
        const auto base = static_cast<std::int32_t>(start);
        // (Lanes count from the whole sample: a first position that single precision rounds up to 1
        // past it takes lane 1, and the last stays within the windows all the same.)
        const Floats8 position = static_cast<float>(start - static_cast<double>(base)) + steps;
        const Indices8 lane = __builtin_convertvector(position, Indices8), next = lane + 1;
        const float* window = d + base;
        Floats8 a{}, b{};
        for (int p = 0; p < pairs; ++p) {
            Floats8 low, high;
            std::memcpy(&low, window + 16 * p, sizeof low);
            std::memcpy(&high, window + 16 * p + 8, sizeof high);
            if (pairs == 1) {
                a = __builtin_shuffle(low, high, lane);
                b = __builtin_shuffle(low, high, next);
            } else {
                a = (lane >> 4) == p ? __builtin_shuffle(low, high, lane) : a;
                b = (next >> 4) == p ? __builtin_shuffle(low, high, next) : b;
            }
        }
        Floats8 level, sum;
        std::memcpy(&level, kept + 8 * g, sizeof level);
        std::memcpy(&sum, out + 8 * g, sizeof sum);
        sum += (a + (position - __builtin_convertvector(lane, Floats8)) * (b - a)) * (target + offset * level);
        std::memcpy(out + 8 * g, &sum, sizeof sum);
    }
}

// The pairs of windows that a group of eight at a rate above 0 reads (0 where it would take more):
// its neighbours lie below 7 rate + 2 past its first whole sample, here with a margin for rounding.
inline int windowPairs(double rate) {
    return rate < 1.99 ? 1 : rate < 4.2 ? 2 : 0;
}

// Adds a run from position first to last (both within the data) of count samples at one rate: its
// groups of eight by addWindowedRun where their windows lie within the data, the rest by addSteadyRun.
template <typename FloatType>
void addRun(FloatType* out, const BufferView& data, double first, double last, double rate, std::int32_t count,
            const float* kept, float target, float offset) {
    const auto lastIndex = static_cast<std::int32_t>(data.size - 1);
    std::int32_t done = 0;
    if constexpr (std::is_same_v<FloatType, float>) {
        const int pairs = rate > 0 ? windowPairs(rate) : 0;
        const std::int32_t groups = count / 8;
        if (pairs > 0 && groups > 0 && last + static_cast<double>(16 * pairs + 2) < static_cast<double>(lastIndex)) {
            if (pairs == 1)
                addWindowedRun<1>(out, data.data, first, rate, groups, kept, target, offset);
            else
                addWindowedRun<2>(out, data.data, first, rate, groups, kept, target, offset);
            done = 8 * groups;
        }
    }
    if (done == count)
        return;
    const double rest = first + static_cast<double>(done) * rate;
    if (std::max(rest, last) < static_cast<double>(lastIndex))
        addSteadyRun<true>(out + done, data.data, lastIndex, rest, rate, count - done, kept + done, target, offset);
    else
        addSteadyRun<false>(out + done, data.data, lastIndex, rest, rate, count - done, kept + done, target, offset);
}

// "sample" plays channel 0 at the rate of child 1; "mc.sample" plays channel k into output k at the
// rate of "playbackRate". Between its last sample and the end, "sample" reads towards silence and
// "mc.sample" holds the last sample, as the published runtime reads them.
template <typename FloatType, bool multichannel>
class SampleNode final : public ResettableNode<FloatType> {
public:
    SampleNode(NodeId id, double sampleRate, int blockSize)
        : ResettableNode<FloatType>(id, sampleRate, blockSize), attack(attackFor(sampleRate)),
          decay(static_cast<std::size_t>(std::max(blockSize, 0)) + 1), runDecay(decay.size()) {
        // (1 - attack)^k: how much of a level's distance to its target is left k samples on.
        const double kept = 1.0 - attack;
        double d = 1.0;
        for (std::size_t k = 0; k < decay.size(); ++k) {
            decay[k] = d;
            runDecay[k] = static_cast<float>(d);
            d *= kept;
        }
    }

    using GraphNode<FloatType>::setProperty;

    int setProperty(const std::string& key, const js::Value& v, SharedResourceMap& resources) override {
        if (key == "path") {
            if (int code = publishResource(v, resources, samples))
                return code;
            newPath.request();   // silent until the next trigger, which starts from silence
        } else if (key == "mode") {
            if (!v.isString())
                return wrongType;
            const auto& m = v.getString();
            if (m != "trigger" && m != "gate" && m != "loop")
                return badValue;
            mode.store(m == "trigger" ? Trigger : m == "gate" ? Gate : Loop, std::memory_order_relaxed);
        } else if (key == "startOffset" || key == "stopOffset") {
            double samples;
            if (int code = readNumber(v, 0, noLimit, samples))
                return code;
            (key == "startOffset" ? startOffset : stopOffset).store(samples, std::memory_order_relaxed);
        } else if (key == "playbackRate") {
            double rate;
            if (int code = readNumber(v, -noLimit, noLimit, rate))
                return code;
            playbackRate.store(rate, std::memory_order_relaxed);
        }
        return GraphNode<FloatType>::setProperty(key, v);
    }

    void process(const BlockContext<FloatType>& context) override {
        const auto* resource = samples.current();
        if (this->resetDue() | newPath.take())   // both requests are taken
            voices = {};
        if (!resource)
            return clearOutput(context);
        const std::size_t numChannels = multichannel ? context.numOutputChannels : 1;
        const double length = static_cast<double>(resource->numSamples());
        const double start = std::min(startOffset.load(std::memory_order_relaxed), length);
        const double end = length - std::min(stopOffset.load(std::memory_order_relaxed), length);
        const double fixedRate = playbackRate.load(std::memory_order_relaxed);
        const int m = mode.load(std::memory_order_relaxed);
        const double ramp = 1.0 / (rampSeconds * this->getSampleRate());

        // The channels read, looked up once a block.
        std::array<BufferView, maxChannels> data{};
        const std::size_t numRead = std::min(numChannels, maxChannels);
        for (std::size_t c = 0; c < numRead; ++c)
            data[c] = resource->getChannelData(c);
        for (std::size_t c = 0; c < numChannels; ++c)
            fillBlock(context.outputData[c], context.numSamples, FloatType(0));

        // The block in runs over which the trigger input stays high or stays low: a run starts with
        // what its first sample does (a rising edge takes a new voice; a low input releases the
        // current one but in trigger mode), and every sample of it then plays the voices alike.
        const FloatType* trigger = context.numInputChannels > 0 ? context.inputData[0] : nullptr;
        const FloatType* rates = !multichannel && context.numInputChannels > 1 ? context.inputData[1] : nullptr;
        const bool steadyTrigger = trigger && inputSteady(context, 0);
        const bool steadyRate = rates && inputSteady(context, 1);
        for (std::size_t from = 0; from < context.numSamples;) {
            const FloatType t = trigger ? trigger[from] : FloatType(0);
            if (edge(t)) {
                // Every trigger takes the other voice, from the start, and the one playing releases
                // under it. A voice's level carries over from its last note (held where that note
                // ended, also where the sample's end cut it).
                voices[current].releasing = true;
                current ^= 1;
                voices[current] = Voice{end > start, start, voices[current].gain, false};
            }
            if (m != Trigger && !isHigh(t))
                voices[current].releasing = true;
            const std::size_t to = trigger && !steadyTrigger ? endOfLevel(trigger, from, context.numSamples) : context.numSamples;
            for (auto& v : voices)
                if (multichannel || !v.playing || !playSteady(v, context.outputData[0], data[0], from, to, rates, steadyRate, start, end))
                    play(v, context, *resource, data, numRead, from, to, rates, fixedRate, start, end, m, ramp);
            from = to;
        }
    }

private:
    enum Mode { Trigger, Gate, Loop };

    // "sample" rises and falls exponentially over about 10 ms; "mc.sample" rises linearly over 4 ms
    // (192 samples at 48 kHz) from each trigger (and falls the same way), as the published runtime
    // plays them.
    static constexpr double envelopeSeconds = 0.01;
    static constexpr double rampSeconds = 0.004;
    static constexpr double silentGain = 1e-6;
    static constexpr std::size_t maxChannels = 8;   // channels whose data a block looks up once
    static constexpr std::size_t maxSteadyLength = std::size_t(1) << 30;   // indices a 32-bit integer holds

    struct Voice {
        bool playing = false;
        double position = 0;
        double gain = 0;
        bool releasing = false;
    };

    // The common run of "sample" at one rate that stays within the sample and, releasing, above
    // silence throughout: every sample's position and level from the run's first (the same to within
    // rounding), which addRun adds. Answers false, having done nothing, for any other run.
    bool playSteady(Voice& v, FloatType* out, const BufferView& data, std::size_t from, std::size_t to,
                    const FloatType* rates, bool steadyRate, double start, double end) const {
        const std::size_t len = to - from;
        if (len > decay.size() - 1 || data.size == 0 || data.size > maxSteadyLength || end > static_cast<double>(data.size))
            return false;
        if (rates && !(steadyRate || constantOver(rates + from, len)))
            return false;
        const double rate = rates ? static_cast<double>(rates[from]) : 1.0;
        const double first = v.position;
        const double last = first + static_cast<double>(len - 1) * rate;
        const double target = v.releasing ? 0.0 : 1.0;
        const double offset = v.gain - target;
        const double after = target + offset * decay[len];
        if (!(first >= start && first < end && last >= start && last < end) || (v.releasing && !(after >= silentGain)))
            return false;
        addRun(out + from, data, first, last, rate, static_cast<std::int32_t>(len), runDecay.data(), static_cast<float>(target),
               static_cast<float>(offset));
        v.position = first + static_cast<double>(len) * rate;
        v.gain = after;
        return true;
    }

    // Adds samples [from, to) of a voice to the outputs, advancing it; channels past numRead read
    // their data every sample.
    void play(Voice& v, const BlockContext<FloatType>& context, Resource& resource, const std::array<BufferView, maxChannels>& data,
              std::size_t numRead, std::size_t from, std::size_t to, const FloatType* rates, double fixedRate,
              double start, double end, int m, double ramp) const {
        const std::size_t numChannels = multichannel ? context.numOutputChannels : 1;
        for (std::size_t i = from; i < to && v.playing; ++i) {
            if (v.position >= end || v.position < start) {
                if (m == Loop) {
                    // Past the end a loop starts again at its start (an overshoot is dropped).
                    v.position = v.position >= end ? start
                                                   : start + std::fmod(std::fmod(v.position - start, end - start) + (end - start), end - start);
                } else {
                    v.playing = false;   // the end of the sample cuts it
                    break;
                }
            }
            for (std::size_t c = 0; c < numChannels; ++c) {
                const BufferView channel = c < numRead ? data[c] : resource.getChannelData(c);
                context.outputData[c][i] += static_cast<FloatType>(readAt(channel, v.position, multichannel) * v.gain);
            }
            v.gain = nextGain(v, attack, ramp);
            if (v.releasing && v.gain < silentGain)
                v.playing = false;
            v.position += multichannel ? fixedRate : rates ? static_cast<double>(rates[i]) : 1.0;
        }
    }

    // The share of the distance to its target that a "sample" voice's level covers each sample.
    static double attackFor(double sampleRate) {
        return 1.0 - std::exp(-1.0 / (envelopeSeconds * sampleRate));
    }

    static double nextGain(const Voice& v, double share, double ramp) {
        const double target = v.releasing ? 0.0 : 1.0;
        if (multichannel)
            return v.releasing ? std::max(0.0, v.gain - ramp) : std::min(1.0, v.gain + ramp);
        return v.gain + share * (target - v.gain);
    }

    SharedPtrHandover<Resource> samples;
    std::atomic<int> mode{Trigger};
    std::atomic<double> startOffset{0};
    std::atomic<double> stopOffset{0};
    std::atomic<double> playbackRate{1};

    ResetRequest newPath;
    const double attack;             // the share of its distance to the target a level covers a sample
    std::vector<double> decay;       // (1 - attack)^k for k up to the block size
    std::vector<float> runDecay;     // the same in single precision, for the level within a run
    std::array<Voice, 2> voices{};   // the voice of the last trigger, and the one before it
    std::size_t current = 0;
    RisingEdge edge;
};

// "table" reads channel 0; "mc.table" reads channel k into output k.
template <typename FloatType, bool multichannel>
class TableNode final : public GraphNode<FloatType> {
public:
    using GraphNode<FloatType>::GraphNode;
    using GraphNode<FloatType>::setProperty;

    int setProperty(const std::string& key, const js::Value& v, SharedResourceMap& resources) override {
        if (key == "path")
            if (int code = publishResource(v, resources, tables))
                return code;
        return GraphNode<FloatType>::setProperty(key, v);
    }

    void process(const BlockContext<FloatType>& context) override {
        const auto* resource = tables.current();
        if (!resource || context.numInputChannels == 0)
            return clearOutput(context);
        const std::size_t numChannels = multichannel ? context.numOutputChannels : 1;
        const std::size_t size = resource->numSamples();
        const double last = size > 0 ? static_cast<double>(size - 1) : 0.0;
        for (std::size_t c = 0; c < numChannels; ++c) {
            const BufferView data = resource->getChannelData(c);
            for (std::size_t i = 0; i < context.numSamples; ++i) {
                const double t = std::clamp<double>(context.inputData[0][i], 0.0, 1.0);
                context.outputData[c][i] = static_cast<FloatType>(readAt(data, t * last, true));
            }
        }
    }

private:
    SharedPtrHandover<Resource> tables;
};

} // namespace

template <typename FloatType>
void registerSampleNodes(const NodeTypeRegistrar<FloatType>& add) {
    add("sample", factory<SampleNode<FloatType, false>>());
    add("mc.sample", factory<SampleNode<FloatType, true>>());
    add("table", factory<TableNode<FloatType, false>>());
    add("mc.table", factory<TableNode<FloatType, true>>());
}

template void registerSampleNodes<float>(const NodeTypeRegistrar<float>&);

} // namespace elem
