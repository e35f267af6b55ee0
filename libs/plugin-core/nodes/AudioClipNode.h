#pragma once
// "brisel::audio_clip" (AudioClipNode: plays clip channel 0 on one output) and "brisel::audio_clip:2"
// (MCAudioClipNode: as many channels as clip and outputs share) play a clip in musical time. Children,
// read at each block's first sample: the time in beats, the host tempo in BPM, the run gate. At each
// start or stop event of "seq" the node jumps to the matching place in the clip, cross-fading between
// two readers over 50 samples; an event inside a block takes effect on its own sample, the first whose
// time reaches it. A forward move of the host's position by 16 samples or more while it plays seeks too,
// and so does a rise of the run gate: the clip resumes where the time stands, also inside an event. When the host tempo differs from "originalBpm" the clip goes through the time-stretch
// engine so that it follows the host's tempo ("shift" transposes that path). On that path the readers run
// ahead of the host by the engine's latency, so that what comes out is on the host's beat: entering it
// primes the engine with the audio from the host's position on, and leaving it takes the readers back to
// that position.

#include "BeatClockInput.h"
#include "ClipSource.h"
#include "MusicalTime.h"
#include "NodeProperties.h"
#include "StretchReports.h"

#include <elem/GraphNode.h>
#include <stretch/TimeStretcher.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

namespace brisel {

// Engine: the time-stretch engine's interface (stretch::TimeStretcher; tests give one of their own).
template <typename FloatType, bool Multichannel, typename Engine = stretch::TimeStretcher>
class AudioClipPlayer : public elem::GraphNode<FloatType> {
    static_assert(std::is_same_v<FloatType, float>, "clips and the stretch engine are single precision");

public:
    static constexpr std::size_t maxChannels = Multichannel ? 2 : 1;   // on the stretched path

    AudioClipPlayer(elem::NodeId id, double sampleRate, int blockSize)
        : elem::GraphNode<FloatType>(id, sampleRate, blockSize) {
        const stretch::Config config { static_cast<int>(maxChannels), static_cast<int>(0.12 * sampleRate),
                                       static_cast<int>(0.03 * sampleRate), false, sampleRate, std::max(blockSize, 0) };
        engineMemory = this->reserveMemoryOrThrow(stretch::TimeStretcher::estimatedBytes(config));
        engine.configure(config);
        inputLatency = std::max(engine.inputLatency(), 0);
        outputLatency = std::max(engine.outputLatency(), 0);
        // The lead at the smallest ratio, with a sample for rounding.
        const auto longestLead = static_cast<std::size_t>(inputLatency + outputLatency / smallestRatio) + 1;
        const auto block = static_cast<std::size_t>(std::max(blockSize, 0));
        const std::size_t scratchLength = std::max(4 * block, longestLead);
        bufferMemory = this->reserveMemoryOrThrow(sizeof(float) * (scratch.size() * scratchLength + block));
        for (auto& channel : scratch)
            channel.assign(scratchLength, 0.0f);
        discard.assign(block, 0.0f);
    }

    int setProperty(const std::string& key, const elem::js::Value& value, elem::SharedResourceMap& resources) override {
        constexpr double largest = std::numeric_limits<double>::max();
        int code = propertyAccepted;
        if (key == "shift") {
            if (!value.isNumber())
                return propertyWrongKind;
            engine.setPitchFactor(std::pow(2.0f, static_cast<float>(value.getNumber()) / 12.0f));
        } else if (key == "sourceStartMs") {
            code = setNumberProperty(value, 0.0, largest, sourceStartMs);
        } else if (key == "originalBpm") {
            code = setNumberProperty(value, std::numeric_limits<double>::denorm_min(), largest, originalBpm);
        } else if (key == "startBeatOffset") {
            code = setNumberProperty(value, -largest, largest, startBeatOffset);
        } else if (key == "loopLengthInBeats") {
            code = value.isNumber() ? propertyAccepted : propertyWrongKind;
        } else if (key == "path") {
            code = source.setPath(value, resources);
        } else if (key == "seq") {
            if (Multichannel && value.isArray() && value.getArray().empty())
                return propertyNotAllowed;
            code = source.setSequence(value);
        }
        if (code != propertyAccepted)
            return code;
        return elem::GraphNode<FloatType>::setProperty(key, value);
    }

    const Engine& stretchEngine() const { return engine; }

    void processEvents(elem::EventHandler&) override { logStretchReports(engine); }

    void process(const elem::BlockContext<FloatType>& context) override {
        const std::size_t n = context.numSamples;
        if (source.takeClip()) {
            for (auto& reader : readers)
                reader.stop();
        }
        if (source.takeSequence())
            forgetEvents();
        const std::size_t filled = Multichannel ? context.numOutputChannels : std::min<std::size_t>(context.numOutputChannels, 1);
        if (context.numInputChannels < 3 || !source.events() || !source.clip()) {
            for (std::size_t c = 0; c < filled; ++c)
                std::fill_n(context.outputData[c], n, FloatType(0));
            return;
        }

        const double t = time.read(context.inputData[0][0]);
        const double bpm = context.inputData[1][0];
        const bool run = context.inputData[2][0] != 0 && std::isfinite(t);
        const bool tempoKnown = bpm > 0 && std::isfinite(bpm);
        const double original = originalBpm.load();
        double ratio = 1.0;
        if (original > 0 && tempoKnown)
            ratio = std::clamp(original / bpm, smallestRatio, 1.0 / smallestRatio);
        const bool stretched = std::abs(ratio - 1.0) >= 1e-6;
        stretchedNow = stretched;
        if (primed && !stretched)
            leaveStretchedPath();

        const double previous = previousTime;
        previousTime = t;
        // Where the host's time would be had it rolled on from the last block: a move forward from there
        // while the clip plays is a locate, and the clip follows it.
        const bool located = run && rolled && readers[active].target > 0.5f && tempoKnown
                             && beatTimeToSampleTime(t - expectedTime, bpm, this->getSampleRate()) >= driftSamples;
        const bool jumped = located || t < previous - 0.01;
        // A start of the run gate plays from where the host's time stands, also inside an event.
        const bool resumed = run && !wasRunning;
        wasRunning = run;
        if ((jumped || resumed) && primed)
            primed = false;   // primed again below, from the new place
        // On the primed stretched path the readers read what comes out the engine's latency later.
        const double readTime = primed ? t + samplesToBeatTime(lagSamples(ratio), bpm, this->getSampleRate()) : t;
        if (!run) {
            for (auto& reader : readers)
                reader.fadeTo(0.0f);
        } else if (located || resumed || seekDue(readTime, t, previous)) {
            seek(readTime);
        }
        // The readers' time moves on by what the host's does in the block, read off at each sample they read.
        const double beats = tempoKnown ? samplesToBeatTime(static_cast<double>(n), bpm, this->getSampleRate()) : 0.0;
        const double from = stretched && !primed ? prime(ratio, readTime, run) : readTime;
        play(context, ratio, filled, { from, beats, run });
        rolled = run && tempoKnown;
        if (tempoKnown) {
            time.advance(samplesToBeatTime(static_cast<double>(n), bpm, this->getSampleRate()));
            expectedTime = t + samplesToBeatTime(static_cast<double>(n), bpm, this->getSampleRate());
        }
    }

private:
    static constexpr float fadeStep = 0.02f;
    static constexpr double eventTolerance = 1e-6;   // beats
    static constexpr double smallestRatio = 0.25;
    static constexpr double driftSamples = 16.0 - 1e-6;   // an exact 16 counts, whatever the rounding

    struct Reader {
        float gain = 0, target = 0, step = fadeStep;
        std::size_t position = 0, length = 0;
        double eventTime = 0;

        void fadeTo(float newTarget) {
            target = newTarget;
            step = gain > target ? -fadeStep : fadeStep;
        }
        void stop() {
            gain = target = 0;
            position = length = 0;
        }
        bool silent() const { return gain == 0 && target == 0; }
        // The gain for the next sample: the single-channel node uses the gain before its step, the
        // multichannel node the gain after it.
        float nextGain() {
            const float before = gain;
            if (gain != target)
                gain = std::clamp(gain + step, 0.0f, 1.0f);
            return Multichannel ? gain : before;
        }
    };

    void forgetEvents() {
        hasCurrent = hasNext = false;
    }

    // At the time the readers read, and the host's time against the last block's.
    bool seekDue(double t, double host, double previous) const {
        return (!hasCurrent && !hasNext) || (hasCurrent && t <= current->first + eventTolerance)
               || (hasNext && t >= next->first - eventTolerance)
               || host < previous - 0.01;
    }

    void seek(double t) {
        const auto& events = *source.events();
        next = events.upper_bound(t + eventTolerance);   // an event within the tolerance has been reached
        hasNext = next != events.end();
        if (next == events.begin()) {
            hasCurrent = false;
            for (auto& reader : readers)
                reader.fadeTo(0.0f);
            return;
        }
        current = std::prev(next);
        hasCurrent = true;
        readers[active].fadeTo(0.0f);
        active = 1 - active;
        if (std::abs(current->second - 1.0) > 1e-6)
            return;   // a stop

        auto& reader = readers[active];
        // Played directly, a reader that ran to its clip's end has been silent since, whatever its gain
        // says: it fades in from nothing, as one that never played, beside the old place's fade-out. The
        // stretched path primes the engine afresh from the new place instead.
        if (!stretchedNow && reader.position >= reader.length)
            reader.gain = 0;
        reader.length = Multichannel ? source.clip()->numSamples() : source.clip()->getChannelData(0).size;
        reader.eventTime = current->first;
        const double rate = this->getSampleRate();
        const double p = ((t - reader.eventTime + startBeatOffset.load()) / originalBpm.load()) * 60.0 * rate
                         + (sourceStartMs.load() / 1000.0) * rate;
        // Negative and not-a-number positions start at the clip's start, those past its end at the end.
        reader.position = p > 0 ? static_cast<std::size_t>(std::min(p, static_cast<double>(reader.length))) : 0;
        reader.fadeTo(1.0f);
    }

    // The readers' stretch of musical time in a block: from where they read, over how many beats (what
    // the host's time moves by in the block), and whether the run gate lets events inside it start.
    struct Span {
        double from, beats;
        bool run;
    };

    void play(const elem::BlockContext<FloatType>& context, double ratio, std::size_t filled, const Span& span) {
        const std::size_t n = context.numSamples;
        if (std::abs(ratio - 1.0) < 1e-6) {
            const std::size_t played = std::min(filled, Multichannel ? source.clip()->numChannels() : std::size_t(1));
            for (std::size_t c = 0; c < filled; ++c)
                std::fill_n(context.outputData[c], n, FloatType(0));
            mixSpan(context.outputData, played, n, span);
            return;
        }

        // The readers must stay ahead by the lead of the ratio of the moment: as a ramp moves the ratio,
        // the engine takes a little more or less input for the same output. The engine works at the ratio
        // itself, not at each block's rounded proportion, which it would follow unevenly and drift.
        const double q = std::max(0.0, static_cast<double>(n) / ratio + leadSamples(ratio) - leadSamples(leadRatio));
        leadRatio = ratio;
        std::size_t k = static_cast<std::size_t>(q);
        carry += q - static_cast<double>(k);
        if (carry >= 1.0) {
            carry -= 1.0;
            ++k;
        }
        k = std::min(k, scratch[0].size());
        const auto input = readersInput(k, span);

        // The engine writes all its channels; where the runtime gives fewer outputs the rest goes nowhere.
        std::array<float*, maxChannels> out {};
        for (std::size_t c = 0; c < maxChannels; ++c)
            out[c] = c < context.numOutputChannels ? context.outputData[c] : discard.data();
        engine.process(input.data(), static_cast<int>(k), out.data(), static_cast<int>(n), static_cast<double>(n) / q);
        for (std::size_t c = maxChannels; c < context.numOutputChannels; ++c)
            std::fill_n(context.outputData[c], n, FloatType(0));
    }

    // The next count samples of both readers over the span, mixed into the scratch channels: the
    // engine's input.
    std::array<const float*, maxChannels> readersInput(std::size_t count, const Span& span) {
        const std::size_t played = std::min(maxChannels, Multichannel ? source.clip()->numChannels() : std::size_t(1));
        std::array<float*, maxChannels> in {};
        std::array<const float*, maxChannels> input {};
        for (std::size_t c = 0; c < maxChannels; ++c) {
            std::fill_n(scratch[c].begin(), count, 0.0f);
            in[c] = scratch[c].data();
            input[c] = in[c];
        }
        mixSpan(in.data(), played, count, span);
        return input;
    }

    // Adds count samples of both readers to the destination, the span's beats spread evenly over them:
    // an event inside the span takes effect on its own sample, the first whose time reaches it.
    void mixSpan(float* const* destination, std::size_t channels, std::size_t count, const Span& span) {
        const elem::SharedResource& clip = *source.clip();
        const double beatsPerSample = count > 0 ? span.beats / static_cast<double>(count) : 0.0;
        std::size_t done = 0;
        while (span.run && hasNext && beatsPerSample > 0 && done < count) {
            const double time = span.from + static_cast<double>(done) * beatsPerSample;
            // A millionth of a sample of rounding is no sample.
            const double until = std::ceil((next->first - time) / beatsPerSample - 1e-6);
            if (!(until < static_cast<double>(count - done)))
                break;
            const auto m = static_cast<std::size_t>(std::max(until, 0.0));
            mixReaders(clip, destination, channels, done, m);
            done += m;
            const auto reached = next;
            seek(std::max(span.from + static_cast<double>(done) * beatsPerSample, reached->first));
            if (hasNext && next == reached)
                break;
        }
        mixReaders(clip, destination, channels, done, count - done);
    }

    void mixReaders(const elem::SharedResource& clip, float* const* destination, std::size_t channels, std::size_t offset, std::size_t m) {
        for (auto& reader : readers)
            mix(reader, clip, destination, channels, offset, m);
    }

    // Input samples the readers run ahead of the host on the stretched path, and the output samples by
    // which the engine's output lags its input, at a ratio: the engine's lag follows a change of ratio
    // since the priming only in part.
    double leadSamples(double ratio) const {
        return (outputLatency + inputLatency * (primeRatio + Engine::lagShareOfRatio * (ratio - primeRatio))) / ratio;
    }
    double lagSamples(double ratio) const { return leadSamples(ratio) * ratio; }

    // Entering the stretched path, or a locate on it: the engine starts afresh with the readers' audio
    // from the host's position on, so that its next output is that position's sound. Answers the time
    // of the readers' next sample.
    double prime(double ratio, double from, bool run) {
        primeRatio = ratio;
        const auto lead = std::min(static_cast<std::size_t>(std::llround(leadSamples(ratio))), scratch[0].size());
        const double beats = static_cast<double>(lead) / this->getSampleRate() / 60.0 * originalBpm.load();
        const auto input = readersInput(lead, { from, beats, run });
        engine.seekOutput(input.data(), static_cast<int>(lead), ratio);
        carry = 0;
        leadRatio = ratio;
        primed = true;
        return from + beats;
    }

    // Back to the direct path: the readers return to the host's position, which the engine was playing.
    void leaveStretchedPath() {
        const auto lead = static_cast<std::size_t>(std::llround(leadSamples(leadRatio)));
        for (auto& reader : readers)
            if (reader.position < reader.length)
                reader.position -= std::min(lead, reader.position);
        primed = false;
    }

    // Adds m samples of the reader to channels 0 .. channels - 1 of the destination from offset on; every
    // channel takes the same gain ramp, which starts from the reader's gain at the start of the stretch.
    void mix(Reader& reader, const elem::SharedResource& clip, float* const* destination, std::size_t channels, std::size_t offset,
             std::size_t m) {
        if (reader.silent() || reader.position >= reader.length)
            return;
        const std::size_t count = std::min(m, reader.length - reader.position);
        const Reader start = reader;
        for (std::size_t c = 0; c < channels; ++c) {
            const float* data = clip.getChannelData(c).data;
            const std::size_t size = clip.getChannelData(c).size;
            if (!data)
                continue;
            reader = start;
            for (std::size_t j = 0; j < count; ++j) {
                const float g = reader.nextGain();
                const std::size_t at = start.position + j;
                if (at < size)
                    destination[c][offset + j] += data[at] * g;
            }
        }
        if (channels == 0) {
            for (std::size_t j = 0; j < count; ++j)
                reader.nextGain();
        }
        reader.position = start.position + count;
    }

    elem::NodeMemoryBudget::Reservation engineMemory, bufferMemory;
    Engine engine;
    ClipSource source;
    AtomicNumber sourceStartMs { 0.0 }, originalBpm { 120.0 }, startBeatOffset { 0.0 };
    BeatClockInput time;

    std::array<Reader, 2> readers {};
    std::size_t active = 0;
    seq::SequenceMap::const_iterator current {}, next {};
    bool hasCurrent = false, hasNext = false;
    double previousTime = 0;
    double expectedTime = 0;   // beats: where the host's time would be in this block had it rolled on
    bool rolled = false;       // the last block ran at a known tempo
    double carry = 0;
    int inputLatency = 0, outputLatency = 0;
    bool primed = false;       // on the stretched path, the readers ahead by the lead
    double leadRatio = 1;      // the ratio the lead was last kept for
    double primeRatio = 1;     // the ratio of the last priming
    std::array<std::vector<float>, maxChannels> scratch;
    bool wasRunning = false;   // the run gate in the last block
    bool stretchedNow = false; // this block plays through the engine
    std::vector<float> discard;
};

template <typename FloatType>
using AudioClipNode = AudioClipPlayer<FloatType, false>;
template <typename FloatType>
using MCAudioClipNode = AudioClipPlayer<FloatType, true>;

} // namespace brisel
