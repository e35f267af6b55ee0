#include "elem/builtins/SampleSequenceNodes.h"

#include "elem/SharedPtrHandover.h"
#include "elem/builtins/NodeHelpers.h"
#include "elem/builtins/ResetRequest.h"
#include "elem/builtins/ResourceProperty.h"
#include "elem/builtins/SparseSequence.h"
#include "stretch/TimeStretcher.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace elem {

namespace {

using namespace builtin;

constexpr double jumpSamples = 16;      // a playing place this far from the wanted one moves there
constexpr double maxPlace = 9007199254740992.0;   // 2^53: places below are whole and exact

// One place in the resource that plays at the resource's rate. A held voice fades in to 1, a released
// one fades out to 0 and is then free. At most one voice is held.
struct Voice {
    std::int64_t position = 0;
    double gain = 0;
    bool held = false;

    bool sounding() const { return held || gain > 0; }
};

// The time-stretch engine of one channel count and the buffers around it. Built on the property
// thread; only the audio thread uses it after that.
struct StretchPath {
    // The engine's and the buffers' bytes, held by `memory` (reserved before it is built).
    static std::size_t bytesFor(std::size_t channels, double sampleRate, int blockSize) {
        const auto block = static_cast<std::size_t>(std::max(blockSize, 1));
        return stretch::TimeStretcher::estimatedBytes(configFor(channels, sampleRate, block))
               + channels * (block * 4 * sizeof(float) + 2 * sizeof(float*)) + block * sizeof(float);
    }

    StretchPath(std::size_t channels, double sampleRate, int blockSize, NodeMemoryBudget::Reservation reserved)
        : memory(std::move(reserved)) {
        const auto block = static_cast<std::size_t>(std::max(blockSize, 1));
        engine.configure(configFor(channels, sampleRate, block));
        scratch.assign(channels, std::vector<float>(block * 4));
        discard.assign(block, 0.0f);
        inputs.assign(channels, nullptr);
        outputs.assign(channels, nullptr);
    }

    std::size_t channels() const { return scratch.size(); }

    static stretch::Config configFor(std::size_t channels, double sampleRate, std::size_t block) {
        return {static_cast<int>(channels), static_cast<int>(0.12 * sampleRate), static_cast<int>(0.03 * sampleRate), false,
                sampleRate, static_cast<int>(block)};
    }

    NodeMemoryBudget::Reservation memory;
    stretch::TimeStretcher engine;
    std::vector<std::vector<float>> scratch;   // source samples, 4 blocks per channel
    std::vector<float> discard;                // engine output the node has no channel for
    std::vector<float*> inputs, outputs;       // the channel pointers of one engine call
};

// What "path" hands to the audio thread: the resource and, in the stretching forms, an engine with a
// channel for each of the resource's channels (one in the mono form).
struct Playback {
    SharedResourceMap::Pointer resource;
    std::shared_ptr<StretchPath> stretch;
};

// The stretching forms play their voices into scratch channels, as many source samples as the stretch
// asks for, and the engine turns them into the block.
template <typename FloatType, bool multichannel, bool stretching>
class SampleSequenceNode final : public ResettableNode<FloatType> {
    static_assert(!stretching || std::is_same_v<FloatType, float>, "the engine works in float");

public:
    using GraphNode<FloatType>::setProperty;

    // Fades take 50 samples at any rate in the mono forms, 8 ms in the multichannel ones.
    SampleSequenceNode(NodeId id, double sampleRate, int blockSize)
        : ResettableNode<FloatType>(id, sampleRate, blockSize),
          fadeStep(multichannel ? 1.0 / (0.008 * sampleRate) : 1.0 / 50) {}

    int setProperty(const std::string& key, const js::Value& v, SharedResourceMap& resources) override {
        if (key == "seq") {
            auto sequence = std::make_shared<SparseSequence>();
            if (int code = readEvents(v, "time", *sequence))
                return code;
            keepFirstOfEqualTimes(*sequence);
            sequences.publish(std::move(sequence));
        } else if (key == "path") {
            if (int code = setPath(v, resources))
                return code;
        } else if (key == "duration") {
            if (!v.isNumber())
                return wrongType;
            const double d = v.getNumber();
            if (!(d > 0 && d <= noLimit))
                return badValue;
            duration.store(d, std::memory_order_relaxed);
        } else if (stretching && key == "stretch") {
            double r;
            if (int code = readNumber(v, 0.25, 4, r))
                return code;
            stretchRatio.store(r, std::memory_order_relaxed);
        } else if (stretching && key == "shift") {
            double semitones;
            if (int code = readNumber(v, -noLimit, noLimit, semitones))
                return code;
            pitch.store(static_cast<float>(std::exp2(semitones / 12)), std::memory_order_relaxed);
        }
        return GraphNode<FloatType>::setProperty(key, v);
    }

    void process(const BlockContext<FloatType>& context) override {
        const Playback* playback = playbacks.current();
        StretchPath* path = playback ? playback->stretch.get() : nullptr;
        if (this->resetDue()) {
            voices = {};
            lastHeld = 0;
            carry = 0;
            if (path)
                path->engine.reset();
        }
        if (!playback || context.numInputChannels == 0)
            return clearOutput(context);
        const SharedResource& resource = *playback->resource;
        const double ratio = stretching ? stretchRatio.load(std::memory_order_relaxed) : 1.0;
        const float pitchFactor = pitch.load(std::memory_order_relaxed);
        if (context.numSamples > 0)
            follow(static_cast<double>(context.inputData[0][0]), static_cast<double>(resource.numSamples()), ratio);

        const std::size_t numChannels = multichannel ? context.numOutputChannels : 1;
        // Without a stretch or a shift the sound goes straight out, without the engine's latency.
        const bool direct = !path || (ratio == 1.0 && pitchFactor == 1.0f);
        if (direct) {
            play(resource, context.outputData, numChannels, context.numSamples);
            engineIdle = true;
        } else {
            auto& engine = path->engine;
            engine.setPitchFactor(pitchFactor);
            if (std::exchange(engineIdle, false))
                engine.reset();   // it would replay what it held from before

            // n output samples take n / ratio source samples; the fraction carries over.
            const double wanted = static_cast<double>(context.numSamples) / ratio + carry;
            auto count = static_cast<std::size_t>(wanted);
            carry = wanted - static_cast<double>(count);
            count = std::min(count, path->scratch[0].size());
            const std::size_t engineChannels = path->channels();
            for (std::size_t c = 0; c < engineChannels; ++c)
                path->inputs[c] = path->scratch[c].data();
            play(resource, path->inputs.data(), engineChannels, count);
            // The runtime's blocks are never longer than the one the engine is configured for.
            for (std::size_t c = 0; c < engineChannels; ++c)
                path->outputs[c] = c < context.numOutputChannels ? context.outputData[c] : path->discard.data();
            engine.process(path->inputs.data(), static_cast<int>(count), path->outputs.data(), static_cast<int>(context.numSamples));
        }
        for (std::size_t c = direct ? numChannels : path->channels(); c < context.numOutputChannels; ++c)
            std::fill_n(context.outputData[c], context.numSamples, FloatType(0));
    }

private:
    // The stretching forms keep the engine they have while the channel count stays, so that a new
    // resource carries on from what the engine holds; another count gets a new engine.
    int setPath(const js::Value& v, const SharedResourceMap& resources) {
        auto playback = std::make_shared<Playback>();
        if (int code = findResource(v, resources, playback->resource))
            return code;
        if constexpr (stretching) {
            const std::size_t channels = multichannel ? std::max<std::size_t>(playback->resource->numChannels(), 1) : 1;
            const Playback* newest = playbacks.newest();
            if (newest && newest->stretch->channels() == channels) {
                playback->stretch = newest->stretch;
            } else {
                auto memory = this->reserveMemory(StretchPath::bytesFor(channels, this->getSampleRate(), this->getBlockSize()));
                if (!memory)
                    return badValue;
                playback->stretch = std::make_shared<StretchPath>(channels, this->getSampleRate(), this->getBlockSize(), std::move(*memory));
            }
        }
        playbacks.publish(std::move(playback));
        return accepted;
    }

    // Entries of equal time: the first one given counts.
    static void keepFirstOfEqualTimes(SparseSequence& s) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < s.times.size(); ++i) {
            if (kept > 0 && s.times[i] == s.times[kept - 1])
                continue;
            s.times[kept] = s.times[i];
            s.values[kept] = s.values[i];
            ++kept;
        }
        s.times.resize(kept);
        s.values.resize(kept);
    }

    // Mixes count samples of the voices into channels 0 .. numChannels - 1 of `outputs`.
    // A voice whose place has run past the resource's end is silent and keeps its level there, also
    // when it is released: a later onset that takes it starts from that level.
    template <typename Sample>
    void play(const SharedResource& resource, Sample* const* outputs, std::size_t numChannels, std::size_t count) {
        const auto length = static_cast<std::int64_t>(resource.numSamples());
        for (std::size_t i = 0; i < count; ++i) {
            for (std::size_t c = 0; c < numChannels; ++c) {
                const BufferView data = resource.getChannelData(c);
                double y = 0;
                for (const auto& voice : voices)
                    if (voice.gain > 0 && voice.position >= 0 && static_cast<std::size_t>(voice.position) < data.size)
                        y += voice.gain * data.data[voice.position];
                outputs[c][i] = static_cast<Sample>(y);
            }
            for (auto& voice : voices) {
                if (!voice.sounding() || voice.position >= length)
                    continue;
                voice.gain = voice.held ? std::min(1.0, voice.gain + fadeStep) : std::max(0.0, voice.gain - fadeStep);
                ++voice.position;
            }
        }
    }

    // Decides, from the time at the block's start, which place should play: with a stretch, "duration"
    // is the resource's own and the timeline runs `ratio` times as long.
    void follow(double t, double length, double ratio) {
        Voice& last = voices[lastHeld];
        const auto* s = sequences.current();
        const double d = duration.load(std::memory_order_relaxed);
        std::size_t next = 0;
        if (s != nullptr && std::isfinite(t))
            next = static_cast<std::size_t>(std::upper_bound(s->times.begin(), s->times.end(), t) - s->times.begin());
        if (next == 0 || s->values[next - 1] != 1.0 || d <= 0) {
            last.held = false;
            return;
        }
        // The place t has reached, one sample back: the node's first sample of it plays at gain 0. A
        // place past the end is silent, and still taken.
        const double wanted = std::ceil((t - s->times[next - 1]) * length / (d * ratio)) - 1;
        const auto place = static_cast<std::int64_t>(clampedSignal(wanted, 0.0, maxPlace));
        if (last.held && std::abs(static_cast<double>(last.position - place)) < jumpSamples)
            return;
        if (!last.held && (last.sounding() || !multichannel)) {
            // Started again after a release: the same voice moves there and fades back in from its
            // level (the multichannel form only while that voice still sounds).
            last.position = place;
            last.held = true;
            return;
        }
        // Otherwise the other voice takes the place, from the level it was left at.
        last.held = false;
        lastHeld ^= 1;
        voices[lastHeld] = Voice{place, voices[lastHeld].gain, true};
    }

    const double fadeStep;   // per sample
    SharedPtrHandover<const Playback> playbacks;
    SharedPtrHandover<SparseSequence> sequences;
    std::atomic<double> duration{0};

    std::atomic<double> stretchRatio{1};
    std::atomic<float> pitch{1};   // the engine's pitch factor

    std::array<Voice, 2> voices{};
    std::size_t lastHeld = 0;   // the voice that plays, or the last one that did
    double carry = 0;           // source samples owed to the next block
    bool engineIdle = true;     // the last block went out directly
};

} // namespace

template <typename FloatType>
void registerSampleSequenceNodes(const NodeTypeRegistrar<FloatType>& add) {
    add("sampleseq", factory<SampleSequenceNode<FloatType, false, false>>());
    add("mc.sampleseq", factory<SampleSequenceNode<FloatType, true, false>>());
    add("sampleseq2", factory<SampleSequenceNode<FloatType, false, true>>());
    add("mc.sampleseq2", factory<SampleSequenceNode<FloatType, true, true>>());
}

template void registerSampleSequenceNodes<float>(const NodeTypeRegistrar<float>&);

} // namespace elem
