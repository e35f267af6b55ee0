#pragma once
// "brisel::rt_audio_clip" (RTAudioClipNode<float, false>) and "brisel::rt_audio_clip:stretch"
// (RTAudioClipNode<float, true>) play a clip in musical time, sample-accurately: a block is cut at the
// sequence events inside it, a clip starts at its event's very sample without a fade, and playback
// re-seeks when it drifts 16 samples or more from the host's position. Children, read at each block's
// first sample: the time in beats, the host tempo in BPM, the run gate; the block's activity flag counts
// as a second gate. Fades take "fadeTimeMs" (8 ms by default).
//
// The plain node plays the clip sample for sample. The stretching node feeds it through the
// time-stretch engine so that a clip recorded at "originalBpm" follows the host's tempo ("shift"
// transposes it): a start primes the engine with the audio before the start position and runs off its
// latency, so that the first sample heard is the one at the start position; a start the sequence
// announces is primed ahead on a second engine, and one it does not (a locate or a loop's jump while
// rolling) starts on a third, lighter engine (the short window: half the latency and the cost) from the
// start position itself, which plays until the next announced start hands over to a primed engine. The
// engine takes the clip at full level and a start inside an event fades its output in; the previous
// position's output fades out as a tail, at a new start as at a stop or a fall of the run gate or
// activity flag; and a tempo change either updates the ratio (small steps, as in a tempo ramp) or fades
// the output out, switches tempo and fades back in.
//
// Positions are kept in double: each reader remembers in beats where the host's time should be at its
// next sample, which stays true across tempo changes.

#include "BeatClockInput.h"
#include "ClipFade.h"
#include "ClipSource.h"
#include "NodeProperties.h"
#include "StretchPrimer.h"
#include "StretchReports.h"

#include <elem/GraphNode.h>
#include <elem/builtins/ResetRequest.h>
#include <stretch/TimeStretcher.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

namespace brisel {

namespace rtclip {

// Host tempo that can divide: anything else (0, negative, not a number) counts as 120 BPM.
inline double usableTempo(double bpm) { return bpm > 0 && std::isfinite(bpm) ? bpm : 120.0; }

// A sample index from a position that may be negative, not a number or too large: 0 .. limit.
inline std::size_t sampleIndex(double position, std::size_t limit) {
    return position > 0 ? static_cast<std::size_t>(std::min(position, static_cast<double>(limit))) : 0;
}

// A tempo within this fraction of the last one is a step of a ramp, not a change of tempo.
inline constexpr double rampStep = 0.01;

// Playback that is this many samples off the host's position re-seeks.
inline constexpr double driftSamples = 16.0 - 1e-6;   // an exact 16 counts, whatever the rounding

} // namespace rtclip

template <typename FloatType, bool Stretch, typename Engine = stretch::TimeStretcher>
class RTAudioClipNode : public elem::GraphNode<FloatType> {
    static_assert(std::is_same_v<FloatType, float>, "clips and the stretch engine are single precision");

public:
    RTAudioClipNode(elem::NodeId id, double sampleRate, int blockSize)
        : elem::GraphNode<FloatType>(id, sampleRate, blockSize), maxBlock(static_cast<std::size_t>(std::max(blockSize, 0))) {
        if constexpr (Stretch)
            path.configure(*this, sampleRate, maxBlock);
        setFadeTime(8.0);
    }

    int setProperty(const std::string& key, const elem::js::Value& value, elem::SharedResourceMap& resources) override {
        constexpr double largest = std::numeric_limits<double>::max();
        constexpr double infinity = std::numeric_limits<double>::infinity();
        int code = propertyAccepted;
        if (key == "path") {
            code = source.setPath(value, resources);
        } else if (key == "seq") {
            code = source.setSequence(value);
        } else if (key == "loopLengthInBeats") {
            code = setNumberProperty(value, -infinity, infinity, loopLengthInBeats);
        } else if (key == "fadeTimeMs") {
            if (!value.isNumber())
                return propertyWrongKind;
            setFadeTime(value.getNumber());
        } else if (key == "sourceStartMs") {
            code = setNumberProperty(value, 0.0, largest, sourceStartMs);
        } else if (key == "startBeatOffset") {
            code = setNumberProperty(value, -largest, largest, startBeatOffset);
        } else if (Stretch && key == "shift") {
            if (!value.isNumber())
                return propertyWrongKind;
            if constexpr (Stretch) {
                const float factor = std::pow(2.0f, static_cast<float>(value.getNumber()) / 12.0f);
                for (auto& engine : path.engines)
                    engine.setPitchFactor(factor);
                path.quick.setPitchFactor(factor);
            }
        } else if (Stretch && key == "originalBpm") {
            code = setNumberProperty(value, -infinity, infinity, originalBpm);   // 0 or below: the host's tempo
        }
        if (code != propertyAccepted)
            return code;
        return elem::GraphNode<FloatType>::setProperty(key, value);
    }

    // Any thread, also while the audio thread renders: carried out at the start of the next block.
    void reset() override { resetRequest.request(); }

    template <bool S = Stretch, typename = std::enable_if_t<S>>
    const Engine& stretchEngine() const {
        return path.engine();
    }
    // The two engines of the full window, one of which an announced start primes while the other plays.
    template <bool S = Stretch, typename = std::enable_if_t<S>>
    const std::array<Engine, 2>& stretchEngines() const {
        return path.engines;
    }
    // The lighter engine an unannounced start while rolling plays on.
    template <bool S = Stretch, typename = std::enable_if_t<S>>
    const Engine& quickStretchEngine() const {
        return path.quick;
    }

    void processEvents(elem::EventHandler&) override {
        if constexpr (Stretch) {
            for (const auto& engine : path.engines)
                logStretchReports(engine);
            logStretchReports(path.quick);
        }
    }

    void process(const elem::BlockContext<FloatType>& context) override {
        const std::size_t n = context.numSamples;
        if (resetRequest.take())
            carryOutReset();
        if (source.takeClip()) {
            if constexpr (Stretch)
                path.primer.cancel();
            for (auto& reader : readers) {
                reader.fade.jumpTo(0.0f);
                reader.mark = 0;
                reader.primeDue = false;
            }
            forgetEvents();
        }
        if (source.takeSequence()) {
            if constexpr (Stretch)
                path.primer.cancel();
            emptied = false;
            forgetEvents();
        }
        if (context.numInputChannels < 3 || !events() || !source.clip() || n > maxBlock) {
            clear(context, 0, n);
            return;
        }

        const double input = time.read(context.inputData[0][0]);
        const double hostBpm = rtclip::usableTempo(context.inputData[1][0]);
        block.run = context.inputData[2][0] != 0 && std::isfinite(input);
        block.active = context.active;
        block.hostBpm = hostBpm;
        block.beatsPerSample = hostBpm / 60.0 / this->getSampleRate();
        bool rampStep = false;
        block.tempo = trackTempo(hostBpm, rampStep);
        double t = std::isfinite(input) ? input : 0.0;
        if (rampStep)
            rebaseMark(t);

        decide(t, n);
        // Cut the block at the events inside it; the first piece takes the decision just made.
        std::size_t offset = 0;
        const double tEnd = t + static_cast<double>(n) * block.beatsPerSample;
        if (block.run && block.active && hasNext && tEnd >= next->first - eventTolerance) {
            // The first sample at or after the event; a millionth of a sample of rounding is no sample.
            auto cut = [&](double at) { return std::min(static_cast<double>(n - offset), std::ceil((at - t) / block.beatsPerSample - 1e-6)); };
            const auto first = static_cast<std::size_t>(std::max(cut(next->first), 0.0));
            if (first > 0) {
                render(context, 0, first, t, false);
                t += static_cast<double>(first) * block.beatsPerSample;
                offset = first;
            }
            while (hasNext && offset < n && tEnd >= next->first - eventTolerance) {
                const double length = cut(next->first);
                if (!(length >= 1.0))
                    break;
                const auto m = static_cast<std::size_t>(length);
                render(context, offset, m, t, offset > 0);
                t += static_cast<double>(m) * block.beatsPerSample;
                offset += m;
            }
        }
        if (offset < n)
            render(context, offset, n - offset, t, offset > 0);

        if constexpr (Stretch)
            applyOutputFade(context);
        time.advance(static_cast<double>(n) * block.beatsPerSample);
        lastHostBpm = hostBpm;
        if constexpr (Stretch)
            primeAhead(std::isfinite(input) ? input : 0.0, n);
    }

private:
    static constexpr double eventTolerance = 1e-6;   // beats
    static constexpr std::size_t maxPlayed = 2;      // clip channels played

    struct Reader {
        ClipFade fade;
        std::size_t position = 0;   // next clip sample to read
        double mark = 0;            // beats: the host's time at the reader's next sample
        std::size_t pendingStart = 0;
        double pendingSamples = 0;  // clip samples from the event's start to the pending start
        bool primeDue = false;      // the stretching node primes the engine before it reads
    };

    // What a block reads once and every segment of it uses.
    struct BlockState {
        bool run = false, active = true;
        double hostBpm = 120, beatsPerSample = 0;
        double tempo = 120;   // the tempo that sets the stretch ratio
    };

    struct NoStretch {};

    // The engine and everything the stretching node keeps beside it; all of it belongs to the audio
    // thread but the engines' pitch factor. Of the two full engines one plays; the other is primed for the
    // next start while the first plays (or while the transport stands) and takes over at it. The quick
    // engine plays from an unannounced start while rolling until then.
    struct StretchPath {
        static constexpr std::size_t quickIndex = 2;

        elem::NodeMemoryBudget::Reservation engineMemory, bufferMemory;
        std::array<Engine, 2> engines;
        Engine quick;
        std::size_t live = 0;       // 0 or 1: that full engine plays; quickIndex: the quick one
        std::size_t spare = 1;      // the full engine that is primed next
        StretchPrimer primer;
        int blockLength = 0, interval = 0, outputLatency = 0, inputLatency = 0;   // the full engines' latencies
        std::size_t capacity = 0;   // the most input of one engine call
        std::size_t primedHistory = 0;   // the history the standby engine's seek takes
        std::array<std::vector<float>, 2> scratch, discard, tail;
        bool primed = false;        // fed since the last full reset
        bool fed = false;           // the engine holds anything a reset would clear
        double carry = 0;
        double leadRatio = 1;       // the ratio of the last block: the source runs ahead by the playing engine's
                                    // output latency / leadRatio
        std::size_t tailLength = 0, tailRemaining = 0;
        ClipFade tailFade { 0, 0 }, outputFade { 1, 1 };
        std::optional<double> committed, pending;
        bool resyncDue = false;     // a committed change of tempo re-seeks

        // Each part is reserved from the owner's budget before it is built.
        void configure(const elem::GraphNode<FloatType>& owner, double sampleRate, std::size_t maxBlock) {
            blockLength = static_cast<int>(0.12 * sampleRate);
            interval = static_cast<int>(0.03 * sampleRate);
            const stretch::Config config { 2, blockLength, interval, false, sampleRate, std::max(static_cast<int>(maxBlock), blockLength) };
            stretch::Config quickConfig = config;
            quickConfig.shortWindow = true;
            engineMemory = owner.reserveMemoryOrThrow(engines.size() * stretch::TimeStretcher::estimatedBytes(config)
                                                      + stretch::TimeStretcher::estimatedBytes(quickConfig));
            for (auto& each : engines)
                each.configure(config);
            quick.configure(quickConfig);
            outputLatency = std::max(engine().outputLatency(), 0);
            inputLatency = std::max(engine().inputLatency(), 0);
            const auto L = static_cast<std::size_t>(std::max(outputLatency, quick.outputLatency()));
            capacity = std::max({ static_cast<std::size_t>(L / 0.1), static_cast<std::size_t>(static_cast<double>(maxBlock) / 0.1),
                                  static_cast<std::size_t>(std::max(interval + blockLength, 0)) });
            bufferMemory = owner.reserveMemoryOrThrow(2 * sizeof(float) * (2 * capacity + std::max(L, maxBlock) + L));   // the primer's piece too
            for (auto& channel : scratch)
                channel.assign(capacity, 0.0f);
            for (auto& channel : discard)
                channel.assign(std::max(L, maxBlock), 0.0f);
            for (auto& channel : tail)
                channel.assign(L, 0.0f);
            primer.configure(capacity);
        }

        Engine& engine() { return live == quickIndex ? quick : engines[live]; }
        const Engine& engine() const { return live == quickIndex ? quick : engines[live]; }
        Engine& standby() { return engines[spare]; }
        std::size_t liveOutputLatency() const { return static_cast<std::size_t>(std::max(engine().outputLatency(), 0)); }

        // The primed full engine plays from here; the other full one is primed next.
        void takePrimed() {
            live = spare;
            spare = 1 - live;
        }

        void fullReset() {
            restart();
            tailLength = tailRemaining = 0;
            tailFade.jumpTo(0.0f);
        }

        // What the engine would play next rings out as a tail, for as long as its fade lasts (what would
        // come after is faded to nothing); the engine then starts afresh.
        void handOverToTail() {
            flushIntoTail();
            restart();
        }

        void flushIntoTail() {
            if (!primed)
                return;
            tailLength = tailFade.rampSamples(std::min(liveOutputLatency(), tail[0].size()));
            std::array<float*, 2> into { tail[0].data(), tail[1].data() };
            engine().flush(into.data(), static_cast<int>(tailLength));
            tailRemaining = tailLength;
            tailFade.setGain(1.0f);
            tailFade.setTarget(0.0f);
        }

        void restart() {
            if (fed)
                engine().reset();
            fed = primed = false;
            carry = 0;
        }

        // Adds what is left of the tail to the first count samples of both channels, fading.
        void mixTail(const std::array<float*, 2>& out, std::size_t m) {
            if (tailRemaining == 0)
                return;
            const std::size_t count = std::min(m, tailRemaining);
            const std::size_t from = tailLength - tailRemaining;
            const ClipFade::Ramp ramp = tailFade.begin();
            ClipFade::Ramp channelRamp = ramp;
            for (std::size_t c = 0; c < 2; ++c) {
                channelRamp = ramp;
                for (std::size_t j = 0; j < count; ++j)
                    out[c][j] += tail[c][from + j] * channelRamp.next();
            }
            tailFade.end(channelRamp);
            tailRemaining -= count;
        }
    };

    const seq::SequenceMap* events() const { return emptied ? &emptySequence : source.events(); }

    void forgetEvents() { hasCurrent = hasNext = false; }

    void setFadeTime(double milliseconds) {
        const float step = ClipFade::stepFor(milliseconds, this->getSampleRate());
        for (auto& reader : readers)
            reader.fade.setStep(step);
        if constexpr (Stretch) {
            path.tailFade.setStep(step);
            path.outputFade.setStep(step);
        }
    }

    void fadeOut(Reader& reader) {
        if (Stretch)
            reader.fade.jumpTo(0.0f);   // the engine's own output carries the sound on
        else
            reader.fade.setTarget(0.0f);
    }

    // Audio thread: what reset() asked for.
    void carryOutReset() {
        for (auto& reader : readers)
            fadeOut(reader);
        if constexpr (Stretch) {
            if (path.fed)
                path.engine().reset();   // the tail and the carry stay
            path.fed = false;
            path.primer.cancel();
        }
        emptied = true;
        forgetEvents();
    }

    // The tempo behind the ratio. The plain node plays at the host's tempo. The stretching node keeps a
    // committed tempo: a small step is taken at once (a ramp), any other change fades the output out,
    // is committed once it is silent, and fades it back in; returning to the committed tempo while
    // fading out fades straight back in.
    double trackTempo(double bpm, bool& rampStep) {
        if constexpr (!Stretch) {
            rampStep = lastHostBpm && bpm != *lastHostBpm && std::abs(bpm - *lastHostBpm) <= rtclip::rampStep * *lastHostBpm;
            return bpm;
        } else {
            auto& p = path;
            if (!p.committed || bpm == *p.committed) {
                if (p.committed && p.pending) {
                    p.pending.reset();
                    p.outputFade.setTarget(1.0f);
                }
                p.committed = bpm;
            } else if (p.pending && bpm == *p.pending) {
                if (p.outputFade.settled() && p.outputFade.currentTarget() <= 0.5f) {
                    p.committed = bpm;
                    p.pending.reset();
                    p.outputFade.setTarget(1.0f);
                    p.resyncDue = true;
                }
            } else if (!p.pending && std::abs(bpm - *p.committed) <= rtclip::rampStep * *p.committed) {
                p.committed = bpm;
                rampStep = true;
            } else {
                p.pending = bpm;
                p.outputFade.setTarget(0.0f);
            }
            return *p.committed;
        }
    }

    // A ramp's tempo moves within every block, and hosts sum it up in their own way: what playback is
    // off by less than the drift threshold is taken as the host's reckoning rather than as drift.
    void rebaseMark(double t) {
        auto& reader = readers[active];
        if (std::abs(reader.mark - t) / block.beatsPerSample < rtclip::driftSamples)
            reader.mark = t;
    }

    double clipTempo() const {
        if constexpr (Stretch) {
            const double original = originalBpm.load();
            if (original > 0 && std::isfinite(original))
                return original;
        }
        return block.tempo;
    }

    double ratio() const {
        const double r = clipTempo() / block.tempo;
        if (!(r > 0) || !std::isfinite(r))
            return 1.0;
        return std::clamp(r, 0.1, 10.0);
    }

    bool seekCondition(double t) const {
        return (!hasCurrent && !hasNext) || (hasCurrent && t <= current->first + eventTolerance)
               || (hasNext && t >= next->first - eventTolerance);
    }

    // Decides at time t for a segment of m samples whether to seek, and seeks.
    void decide(double t, std::size_t m) {
        if (!block.run || !block.active)
            return;
        auto& reader = readers[active];
        const bool playing = reader.fade.currentTarget() > 0.5f;
        bool drift = playing && std::abs(reader.mark - t) / block.beatsPerSample >= rtclip::driftSamples;
        if constexpr (Stretch) {
            drift = drift || (playing && path.resyncDue);
            path.resyncDue = false;
        }
        if (playing && !seekCondition(t) && !drift)
            return;
        if constexpr (Stretch) {
            if (playing && drift)
                path.fullReset();
        }
        seek(t, m);
        if constexpr (Stretch) {
            if (!previousActive)
                path.fullReset();
        }
    }

    void seek(double t, std::size_t m) {
        const auto& sequence = *events();
        next = sequence.upper_bound(t + eventTolerance);   // an event within the tolerance has been reached
        hasNext = next != sequence.end();
        if (next == sequence.begin()) {
            hasCurrent = false;
            for (auto& reader : readers)
                fadeOut(reader);
            if constexpr (Stretch)
                path.handOverToTail();
            return;
        }
        current = std::prev(next);
        hasCurrent = true;
        fadeOut(readers[active]);
        active = 1 - active;
        if (std::abs(current->second - 1.0) > 1e-6) {   // a stop
            if constexpr (Stretch)
                path.handOverToTail();
            return;
        }

        auto& reader = readers[active];
        const double beatSamples = samplesIntoEvent(t, current->first);
        reader.position = startPosition(beatSamples);
        reader.mark = t;
        if (beatSamples < static_cast<double>(m))
            reader.fade.jumpTo(1.0f);   // the event lies in this segment: full level from its sample
        else {
            reader.fade.setGain(0.0f);
            reader.fade.setTarget(1.0f);
        }
        if constexpr (Stretch) {
            reader.pendingStart = reader.position;
            reader.pendingSamples = beatSamples;
            reader.primeDue = true;
        }
    }

    // Clip samples from the start of an event at `eventBeat` to time t, at the clip's tempo.
    double samplesIntoEvent(double t, double eventBeat) const {
        return ((t - eventBeat + startBeatOffset.load()) / clipTempo()) * 60.0 * this->getSampleRate();
    }

    // Where a reader starting that many samples into its event reads first; the stretching node reads
    // the full engines' input latency ahead.
    std::size_t startPosition(double beatSamples) const {
        if constexpr (Stretch)
            return startPosition(beatSamples, path.inputLatency);
        else
            return startPosition(beatSamples, 0);
    }
    std::size_t startPosition(double beatSamples, int ahead) const {
        const double start = sourceStartMs.load() / 1000.0 * this->getSampleRate() + beatSamples + ahead;
        return rtclip::sampleIndex(start, source.clip()->numSamples());
    }

    void clear(const elem::BlockContext<FloatType>& context, std::size_t offset, std::size_t m) {
        for (std::size_t c = 0; c < context.numOutputChannels; ++c)
            std::fill_n(context.outputData[c] + offset, m, FloatType(0));
    }

    // Renders m samples from offset at time t; a segment after the block's first decides for itself.
    void render(const elem::BlockContext<FloatType>& context, std::size_t offset, std::size_t m, double t, bool decideHere) {
        if (decideHere)
            decide(t, m);
        const bool running = block.run && block.active;
        if (!running)
            fadeOut(readers[active]);
        const double beats = static_cast<double>(m) * block.beatsPerSample;
        if constexpr (Stretch) {
            if (!running && previousRun)
                path.handOverToTail();
            renderStretched(context, offset, m, beats);
        } else {
            clear(context, offset, m);
            const std::size_t played = std::min({ source.clip()->numChannels(), context.numOutputChannels, maxPlayed });
            std::array<float*, maxPlayed> out {};
            for (std::size_t c = 0; c < played; ++c)
                out[c] = context.outputData[c] + offset;
            for (auto& reader : readers)
                mix(reader, out.data(), played, m, beats);
        }
        previousRun = block.run;
        previousActive = block.active;
    }

    // Adds count samples of the reader to the destination's channels; its read position moves on by
    // count and its mark by the beats given. The plain node runs the reader's fade here, each channel
    // from the same start; the stretching node feeds the engine a sounding reader at full level and fades
    // the engine's output instead (scaleByFade), so that what the engine holds is the clip as it is.
    void mix(Reader& reader, float* const* destination, std::size_t channels, std::size_t count, double beats) {
        const elem::SharedResource& clip = *source.clip();
        const std::size_t from = reader.position;
        reader.position += count;
        reader.mark += beats;
        ClipFade::Ramp ramp = reader.fade.begin();
        if (ramp.silent())
            return;
        if constexpr (Stretch) {
            for (std::size_t c = 0; c < channels; ++c) {
                const auto data = clip.getChannelData(c);
                const std::size_t available = from < data.size ? std::min(count, data.size - from) : 0;
                for (std::size_t j = 0; j < available; ++j)
                    destination[c][j] += data.data[from + j];
            }
            return;
        }
        ClipFade::Ramp channelRamp = ramp;
        for (std::size_t c = 0; c < channels; ++c) {
            channelRamp = ramp;
            const auto data = clip.getChannelData(c);
            const std::size_t available = from < data.size ? std::min(count, data.size - from) : 0;
            float* out = destination[c];
            for (std::size_t j = 0; j < available; ++j)
                out[j] += data.data[from + j] * channelRamp.next();
            for (std::size_t j = available; j < count; ++j)
                channelRamp.next();
        }
        if (channels == 0)
            for (std::size_t j = 0; j < count; ++j)
                channelRamp.next();
        reader.fade.end(channelRamp);
    }

    void renderStretched(const elem::BlockContext<FloatType>& context, std::size_t offset, std::size_t m, double beats) {
        auto& p = path;
        const elem::SharedResource& clip = *source.clip();
        const std::size_t played = std::min(clip.numChannels(), maxPlayed);
        std::array<float*, 2> out {};
        for (std::size_t c = 0; c < 2; ++c)
            out[c] = c < context.numOutputChannels ? context.outputData[c] + offset : p.discard[c].data();
        for (std::size_t c = 2; c < context.numOutputChannels; ++c)
            std::fill_n(context.outputData[c] + offset, m, FloatType(0));

        auto& reader = readers[active];
        const bool idle = !p.fed && !reader.primeDue && readers[0].fade.begin().silent() && readers[1].fade.begin().silent();
        if (idle) {
            // Nothing plays and the engine holds nothing: it would only turn silence into silence.
            for (auto* channel : out)
                std::fill_n(channel, m, 0.0f);
            p.mixTail(out, m);
            return;
        }

        const double r = ratio();
        double q = static_cast<double>(m) / r;
        // The run-off left the source ahead by the output latency at the start's ratio. As a ramp moves
        // the ratio, that lead must follow, or the output drifts off the host's position: the engine takes
        // a little more or less input for the same output, without a seek.
        if (p.primed && !reader.primeDue)
            q = std::max(0.0, q + static_cast<double>(p.liveOutputLatency()) * (1.0 / r - 1.0 / p.leadRatio));
        p.leadRatio = r;
        const auto whole = static_cast<std::size_t>(q);
        std::size_t inCount = std::min(whole, p.capacity);
        p.carry += q - static_cast<double>(whole);
        if (p.carry >= 1.0) {
            p.carry -= 1.0;
            if (whole < p.capacity)
                ++inCount;
        }
        std::array<float*, 2> in { p.scratch[0].data(), p.scratch[1].data() };
        std::array<const float*, 2> input { in[0], in[1] };

        if (reader.primeDue) {
            const bool rolledBefore = previousRun && previousActive;
            // The old position's output rings out on top of the new one.
            if (p.primed) {
                p.flushIntoTail();
                p.engine().reset();
            }
            const std::size_t start = reader.pendingStart;
            const std::size_t history = historyLength(start);
            const std::size_t runOff = runOffLength(r);
            reader.pendingStart = 0;
            reader.primeDue = false;
            if (p.primer.plans({ start, r })) {
                // Primed ahead with the same history and run-off: that engine plays from here.
                p.primer.finish(p.standby(), [&](float* l, float* rr, std::size_t at, std::size_t count) {
                    readClipAhead(start - p.primedHistory, l, rr, at, count);
                });
                p.takePrimed();
                for (auto& each : readers)
                    each.position += runOff;
                std::array<float*, 2> discard { p.discard[0].data(), p.discard[1].data() };
                p.engine().process(nullptr, 0, discard.data(), p.outputLatency);
            } else if (rolledBefore) {
                // A start while rolling that nothing announced: a locate or a loop's jump.
                p.primer.cancel();
                startQuickly(reader, r);
            } else {
                p.primer.cancel();
                if (p.live == StretchPath::quickIndex)
                    p.takePrimed();   // the spare full engine holds nothing primed
                seekWithRunOff(start, history, runOff, r, played);
            }
        }

        for (auto* channel : in)
            std::fill_n(channel, inCount, 0.0f);
        for (auto& each : readers)
            mix(each, in.data(), played, inCount, beats);
        p.engine().process(input.data(), static_cast<int>(inCount), out.data(), static_cast<int>(m));
        p.fed = true;
        if (!reader.fade.begin().silent())   // a silent reader leaves what the engine still plays as it is
            scaleByFade(reader.fade, out.data(), 2, m);
        p.mixTail(out, m);
        p.primed = true;
    }

    // The clip samples before a start that the engine's seek takes.
    std::size_t historyLength(std::size_t start) const {
        return std::min({ static_cast<std::size_t>(std::max(path.blockLength + path.interval, 0)), start, path.capacity });
    }

    // The input that runs off the engine's output latency at a ratio.
    std::size_t runOffLength(double r) const {
        return std::min(static_cast<std::size_t>(static_cast<double>(path.outputLatency) / r), path.capacity);
    }

    // Seeks the playing engine to a start at once: the audio before the start position, as the clip has
    // it (only the output fades in), then the latency run-off, so the next output is the start's sound.
    void seekWithRunOff(std::size_t start, std::size_t history, std::size_t runOff, double r, std::size_t played) {
        auto& p = path;
        std::array<float*, 2> in { p.scratch[0].data(), p.scratch[1].data() };
        std::array<const float*, 2> input { in[0], in[1] };
        readClipAhead(start - history, in[0], in[1], 0, history);
        p.engine().seek(input.data(), static_cast<int>(history), r);
        for (auto* channel : in)
            std::fill_n(channel, runOff, 0.0f);
        for (auto& each : readers)
            mix(each, in.data(), played, runOff, 0.0);
        std::array<float*, 2> discard { p.discard[0].data(), p.discard[1].data() };
        p.engine().process(input.data(), static_cast<int>(runOff), discard.data(), p.outputLatency);
    }

    // Starts the quick engine at the reader's pending start, with no history: its output begins with the
    // sound at the start position, and the reader goes on as far ahead as the quick engine's latency.
    void startQuickly(Reader& reader, double r) {
        auto& p = path;
        p.live = StretchPath::quickIndex;
        const std::size_t from = startPosition(reader.pendingSamples, 0);
        const double lead = p.quick.inputLatency() + p.quick.outputLatency() / r;
        const auto count = std::min(static_cast<std::size_t>(std::max(lead, 0.0)), p.capacity);
        std::array<float*, 2> in { p.scratch[0].data(), p.scratch[1].data() };
        std::array<const float*, 2> input { in[0], in[1] };
        readClipAhead(from, in[0], in[1], 0, count);
        p.quick.seekOutput(input.data(), static_cast<int>(count), r);
        for (auto& each : readers)
            each.position += count;
        reader.position = std::min(from + count, source.clip()->numSamples());
    }

    // Clip samples from..from + count of the stream a start primed ahead is fed, from `at` on, at full
    // level; a mono clip's second channel is silence.
    void readClipAhead(std::size_t from, float* left, float* right, std::size_t at, std::size_t count) const {
        const elem::SharedResource& clip = *source.clip();
        const std::size_t played = std::min(clip.numChannels(), maxPlayed);
        std::array<float*, 2> into { left, right };
        for (std::size_t c = 0; c < 2; ++c) {
            const auto data = c < played ? clip.getChannelData(c) : elem::BufferView {};
            for (std::size_t j = 0; j < count; ++j) {
                const std::size_t index = from + at + j;
                into[c][j] = index < data.size ? data.data[index] : 0.0f;
            }
        }
    }

    // After a block: primes the other engine for the next start it can see, by as much input as the
    // playing engine took in the block. While rolling that is the next start event, reached at the
    // sample the block cuts it at; while the transport stands, a start where it stands.
    void primeAhead(double t, std::size_t n) {
        auto& p = path;
        std::optional<double> at, eventBeat;
        const double step = static_cast<double>(n) * block.beatsPerSample;
        if (block.run && block.active && hasNext && std::abs(next->second - 1.0) <= 1e-6) {
            // Blocks of this size at this tempo, each starting where the last one ended, as the beat
            // clock adds them up; the event is reached at the first sample at or after it.
            double blockStart = t + step;
            for (std::size_t k = 0; k * n < maxAheadSamples() && blockStart + step < next->first - eventTolerance; ++k)
                blockStart += step;
            if (blockStart + step >= next->first - eventTolerance) {
                const double first = std::max(std::ceil((next->first - blockStart) / block.beatsPerSample - 1e-6), 0.0);
                at = first > 0 ? blockStart + first * block.beatsPerSample : blockStart;
                eventBeat = next->first;
            }
        } else if (!block.run && block.active) {
            const auto& sequence = *events();
            const auto after = sequence.upper_bound(t + eventTolerance);
            if (after != sequence.begin() && std::abs(std::prev(after)->second - 1.0) <= 1e-6) {
                at = t;
                eventBeat = std::prev(after)->first;
            }
        }
        if (!at) {
            p.primer.cancel();
            return;
        }
        const double r = ratio();
        const std::size_t start = startPosition(samplesIntoEvent(*at, *eventBeat));
        if (!p.primer.plans({ start, r })) {
            const std::size_t history = historyLength(start);
            const int wanted = p.standby().beginSeek(static_cast<int>(history), r);
            p.primedHistory = static_cast<std::size_t>(std::max(wanted, 0));
            p.primer.begin(p.standby(), { start, r }, p.primedHistory + runOffLength(r));
        }
        p.primer.feed(p.standby(), static_cast<double>(n) / r, [&](float* l, float* rr, std::size_t from, std::size_t count) {
            readClipAhead(start - p.primedHistory, l, rr, from, count);
        });
    }

    std::size_t maxAheadSamples() const { return static_cast<std::size_t>(this->getSampleRate()); }

    void applyOutputFade(const elem::BlockContext<FloatType>& context) {
        scaleByFade(path.outputFade, context.outputData, context.numOutputChannels, context.numSamples);
    }

    // Multiplies count samples of each channel by the fade, each channel running it from the same start.
    static void scaleByFade(ClipFade& fade, float* const* channels, std::size_t numChannels, std::size_t count) {
        const ClipFade::Ramp ramp = fade.begin();
        if (ramp.gain == 1.0f && ramp.target == 1.0f)
            return;
        ClipFade::Ramp channelRamp = ramp;
        for (std::size_t c = 0; c < numChannels; ++c) {
            channelRamp = ramp;
            for (std::size_t j = 0; j < count; ++j)
                channels[c][j] *= channelRamp.next();
        }
        if (numChannels == 0)
            for (std::size_t j = 0; j < count; ++j)
                channelRamp.next();
        fade.end(channelRamp);
    }

    std::size_t maxBlock;
    ClipSource source;
    const seq::SequenceMap emptySequence {};   // the sequence after a reset, until "seq" is set again
    bool emptied = false;
    elem::ResetRequest resetRequest;
    AtomicNumber sourceStartMs { 0.0 }, startBeatOffset { 0.0 };
    AtomicNumber loopLengthInBeats { std::numeric_limits<double>::infinity() };
    AtomicNumber originalBpm { 120.0 };
    BeatClockInput time;

    std::array<Reader, 2> readers {};
    std::size_t active = 0;
    seq::SequenceMap::const_iterator current {}, next {};
    bool hasCurrent = false, hasNext = false;
    BlockState block;
    bool previousRun = false, previousActive = true;
    std::optional<double> lastHostBpm;
    std::conditional_t<Stretch, StretchPath, NoStretch> path;
};

} // namespace brisel
