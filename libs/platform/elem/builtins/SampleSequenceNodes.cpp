#include "elem/builtins/SampleSequenceNodes.h"

#include "elem/SharedPtrHandover.h"
#include "elem/builtins/NodeHelpers.h"
#include "elem/builtins/ResetRequest.h"
#include "elem/builtins/ResourceProperty.h"
#include "elem/builtins/SparseSequence.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>

namespace elem {

namespace {

using namespace builtin;

constexpr double jumpSamples = 16;      // a playing place this far from the wanted one moves there
constexpr std::size_t maxVoices = 8;    // the held voice and the ones still fading out

// One place in the resource that plays at the resource's rate. A held voice fades in to 1, a released
// one fades out to 0 and is then free. At most one voice is held.
struct Voice {
    std::int64_t position = 0;
    double gain = 0;
    bool held = false;

    bool sounding() const { return held || gain > 0; }
};

template <typename FloatType, bool multichannel>
class SampleSequenceNode final : public ResettableNode<FloatType> {
public:
    using GraphNode<FloatType>::setProperty;

    // Fades take 50 samples at any rate in "sampleseq", 8 ms in "mc.sampleseq".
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
            if (int code = publishResource(v, resources, samples))
                return code;
        } else if (key == "duration") {
            if (!v.isNumber())
                return wrongType;
            const double d = v.getNumber();
            if (!(d > 0 && d <= noLimit))
                return badValue;
            duration.store(d, std::memory_order_relaxed);
        }
        return GraphNode<FloatType>::setProperty(key, v);
    }

    void process(const BlockContext<FloatType>& context) override {
        if (this->resetDue()) {
            voices = {};
            lastHeld = 0;
        }
        const auto* resource = samples.current();
        if (!resource || context.numInputChannels == 0)
            return clearOutput(context);
        const std::size_t length = resource->numSamples();
        if (context.numSamples > 0)
            follow(static_cast<double>(context.inputData[0][0]), static_cast<double>(length));

        const std::size_t numChannels = multichannel ? context.numOutputChannels : 1;
        for (std::size_t i = 0; i < context.numSamples; ++i) {
            for (std::size_t c = 0; c < numChannels; ++c) {
                const BufferView data = resource->getChannelData(c);
                double y = 0;
                for (const auto& voice : voices)
                    if (voice.gain > 0 && voice.position >= 0 && static_cast<std::size_t>(voice.position) < data.size)
                        y += voice.gain * data.data[voice.position];
                context.outputData[c][i] = static_cast<FloatType>(y);
            }
            for (auto& voice : voices) {
                if (!voice.sounding())
                    continue;
                voice.gain = voice.held ? std::min(1.0, voice.gain + fadeStep) : std::max(0.0, voice.gain - fadeStep);
                ++voice.position;
            }
        }
        for (std::size_t c = numChannels; c < context.numOutputChannels; ++c)
            std::fill_n(context.outputData[c], context.numSamples, FloatType(0));
    }

private:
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

    // Decides, from the time at the block's start, which place should play.
    void follow(double t, double length) {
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
        // The place t has reached, one sample back: the node's first sample of it plays at gain 0.
        const double wanted = std::max(0.0, std::ceil((t - s->times[next - 1]) * length / d) - 1);
        if (!(wanted < length))
            return;
        const auto place = static_cast<std::int64_t>(wanted);
        if (last.held && std::abs(static_cast<double>(last.position - place)) < jumpSamples)
            return;
        if (!last.held && last.sounding()) {
            // Started again while still fading out: the same voice moves there and fades back in.
            last.position = place;
            last.held = true;
            return;
        }
        last.held = false;
        // A free voice, or else the quietest of those fading out.
        auto voice = std::find_if(voices.begin(), voices.end(), [](const Voice& v) { return !v.sounding(); });
        if (voice == voices.end())
            voice = std::min_element(voices.begin(), voices.end(), [](const Voice& a, const Voice& b) { return a.gain < b.gain; });
        *voice = Voice{place, 0.0, true};
        lastHeld = static_cast<std::size_t>(voice - voices.begin());
    }

    const double fadeStep;   // per sample
    SharedPtrHandover<const SharedResource> samples;
    SharedPtrHandover<SparseSequence> sequences;
    std::atomic<double> duration{0};

    std::array<Voice, maxVoices> voices{};
    std::size_t lastHeld = 0;   // the voice that plays, or the last one that did
};

} // namespace

template <typename FloatType>
void registerSampleSequenceNodes(const NodeTypeRegistrar<FloatType>& add) {
    add("sampleseq", factory<SampleSequenceNode<FloatType, false>>());
    add("mc.sampleseq", factory<SampleSequenceNode<FloatType, true>>());
}

template void registerSampleSequenceNodes<float>(const NodeTypeRegistrar<float>&);

} // namespace elem
