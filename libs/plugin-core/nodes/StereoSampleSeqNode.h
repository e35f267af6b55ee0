#pragma once
// "brisel::sample_seq_stretch": plays one sample in step with a beat clock. A sequence of timed events,
// looping every "sequenceLengthInBeats" beats, switches the sample on (it starts from its start offset)
// and off. The sample follows the host tempo through the time-stretch engine when its own tempo differs,
// and is shifted by "shift" semitones. Children, read at each block's first sample: the position in beats,
// the tempo in BPM (0 or less, or not a number, counts as 120), the run gate. Outputs: left and right
// (one output gets both). Starts in the middle of the sample fade in; every stop, restart and jump lets
// a short fade-out tail carry the old sound out. A retrigger within the next second, and a start where a
// standing transport stands, are primed ahead on a second engine; a start that nothing announced (the
// first or a restart while rolling, a jump) plays on the quick engine at once and hands back to a full
// engine primed over the next blocks, unless an announced retrigger comes first.

#include "BeatClockInput.h"
#include "MusicalTime.h"
#include "NodeProperties.h"
#include "StretchInfo.h"
#include "StretchReports.h"
#include "StretchVoice.h"

#include <elem/GraphNode.h>
#include <elem/SharedResource.h>
#include <elem/SingleWriterSingleReaderQueue.h>
#include <stretch/TimeStretcher.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace brisel {

// Event times in beats within the sequence, to values: 1 or more is "on", anything less "off".
using SampleSequenceEvents = std::map<double, float>;

struct SequenceInfo {
    std::shared_ptr<SampleSequenceEvents> events;
    double lengthInBeats = 0;
};

// Engine: the time-stretch engine's interface (stretch::TimeStretcher; tests give one of their own).
template <typename FloatType, typename Engine = stretch::TimeStretcher>
class StereoSampleSeqNode : public elem::GraphNode<FloatType> {
    static_assert(std::is_same_v<FloatType, float>, "samples and the stretch engine are single precision");

public:
    static constexpr double defaultBpm = 120.0;

    StereoSampleSeqNode(elem::NodeId id, double sampleRate, int blockSize)
        : elem::GraphNode<FloatType>(id, sampleRate, blockSize),
          voice(sampleRate, std::max(std::max(blockSize, 0), static_cast<int>(0.03 * sampleRate)),
                [this](std::size_t bytes) { return this->reserveMemoryOrThrow(bytes); }) {
        sequencePool.reserve(4);
        const auto tailLength = static_cast<std::size_t>(std::max(0.0, 0.03 * sampleRate));
        tailMemory = this->reserveMemoryOrThrow(tailBuffer.size() * tailLength * sizeof(float));
        for (auto& channel : tailBuffer)
            channel.assign(tailLength, 0.0f);
    }

    int setProperty(const std::string& key, const elem::js::Value& value, elem::SharedResourceMap& resources) override {
        int code = propertyAccepted;
        if (key == "fadeInMs" || key == "fadeOutMs") {
            if (!value.isNumber())
                return propertyWrongKind;
            (key == "fadeInMs" ? fadeInMs : fadeOutMs).exchange(value.getNumber());
        } else if (key == "seqInfo") {
            code = readSequence(value);
        } else if (key == "stretchInfo") {
            code = readStretch(value, resources);
        }
        if (code != propertyAccepted)
            return code;
        return elem::GraphNode<FloatType>::setProperty(key, value);
    }

    // May come while the audio thread renders the node: the next block carries it out.
    void reset() override { resetRequested.store(true); }

    void process(const elem::BlockContext<FloatType>& context) override {
        const std::size_t n = context.numSamples;
        if (context.numOutputChannels == 0)
            return;
        float* left = context.outputData[0];
        float* right = context.numOutputChannels > 1 ? context.outputData[1] : left;
        std::fill_n(left, n, 0.0f);
        if (right != left)
            std::fill_n(right, n, 0.0f);
        for (std::size_t c = 2; c < context.numOutputChannels; ++c)
            std::fill_n(context.outputData[c], n, FloatType(0));
        if (resetRequested.exchange(false)) {
            voice.reset();
            position = 0;
            active = false;
        }
        if (context.numInputChannels < 3)
            return;

        readBlockState(context);
        applyChanges();
        if (gate) {
            renderSequence(left, right, n);
        } else {
            mixTail(left, right, n);
        }
        primeNextRetrigger(n);
    }

    const Engine& stretchEngine() const { return voice.stretchEngine(); }
    const std::array<Engine, 2>& stretchEngines() const { return voice.stretchEngines(); }
    const Engine& quickStretchEngine() const { return voice.quickStretchEngine(); }

    void processEvents(elem::EventHandler&) override {
        for (const auto& engine : voice.stretchEngines())
            logStretchReports(engine);
        logStretchReports(voice.quickStretchEngine());
    }

private:
    // Message thread. Refuses a sequence shorter than one sample at the tempo last played (it could make
    // no progress); at a faster tempo later the audio thread treats such a sequence as silence.
    int readSequence(const elem::js::Value& value) {
        if (!value.isObject())
            return propertyWrongKind;
        const auto& object = value.getObject();
        const auto seq = object.find("seq");
        if (seq == object.end())
            return propertyNotAllowed;
        if (!seq->second.isArray())
            return propertyWrongKind;
        const auto length = object.find("sequenceLengthInBeats");
        if (length == object.end() || !length->second.isNumber())
            return propertyNotAllowed;
        const double beats = length->second.getNumber();
        if (!(beats > 0) || !std::isfinite(beats)
            || beatTimeToSampleTime(beats, playedBpm.load(), this->getSampleRate()) < 1.0)
            return propertyNotAllowed;

        std::shared_ptr<SampleSequenceEvents> events;
        for (const auto& pooled : sequencePool) {
            if (pooled.use_count() == 1) {
                events = pooled;
                break;
            }
        }
        if (!events) {
            events = std::make_shared<SampleSequenceEvents>();
            sequencePool.push_back(events);
        }
        events->clear();
        for (const auto& element : seq->second.getArray()) {
            if (!element.isObject())
                return propertyNotAllowed;
            const auto& entry = element.getObject();
            const auto v = entry.find("value");
            const auto t = entry.find("time");
            if (v == entry.end() || t == entry.end() || !v->second.isNumber() || !t->second.isNumber()
                || !std::isfinite(t->second.getNumber()))
                return propertyNotAllowed;
            events->emplace(t->second.getNumber(), static_cast<float>(v->second.getNumber()));
        }
        sequenceQueue.push({ std::move(events), beats });
        return propertyAccepted;
    }

    static bool optionalNumber(const elem::js::Object& object, const char* key, std::optional<double>& out) {
        const auto found = object.find(key);
        if (found == object.end())
            return true;
        if (!found->second.isNumber() || !std::isfinite(found->second.getNumber()))
            return false;
        out = found->second.getNumber();
        return true;
    }

    int readStretch(const elem::js::Value& value, elem::SharedResourceMap& resources) {
        if (!value.isObject())
            return propertyWrongKind;
        const auto& object = value.getObject();
        const auto path = object.find("path");
        if (path == object.end() || !path->second.isString())
            return propertyNotAllowed;
        auto resource = resources.get(path->second.getString());
        if (!resource)
            return propertyAccepted;
        const auto bpm = object.find("sampleBpm");
        const auto shift = object.find("shift");
        if (bpm == object.end() || shift == object.end() || !bpm->second.isNumber() || !shift->second.isNumber())
            return propertyNotAllowed;
        std::optional<double> startMs, startBeats, endBeats;
        if (!optionalNumber(object, "sourceStartMs", startMs) || !optionalNumber(object, "startPosBeats", startBeats)
            || !optionalNumber(object, "endPosBeats", endBeats))
            return propertyNotAllowed;
        // Negative offsets name no place in the sample.
        if (startMs.value_or(0) < 0 || startBeats.value_or(0) < 0 || endBeats.value_or(0) < 0)
            return propertyNotAllowed;
        StretchInfo info;
        if (const auto loop = object.find("loopPoints"); loop != object.end()) {
            if (!loop->second.isObject())
                return propertyNotAllowed;
            std::optional<double> loopStart, loopEnd;
            const auto& points = loop->second.getObject();
            if (!points.count("startBeat") || !points.count("endBeat") || !optionalNumber(points, "startBeat", loopStart)
                || !optionalNumber(points, "endBeat", loopEnd) || !(*loopStart < *loopEnd) || *loopStart < 0)
                return propertyNotAllowed;
            info.loopPoints = std::make_pair(*loopStart, *loopEnd);
        }
        info.resource = std::move(resource);
        if (bpm->second.getNumber() > 0 && std::isfinite(bpm->second.getNumber()))
            info.sampleBpm = bpm->second.getNumber();
        info.shift = static_cast<float>(shift->second.getNumber());
        info.sourceStartMs = startMs.value_or(0);
        info.startPosBeats = startBeats.value_or(0);
        info.endPosBeats = endBeats;
        stretchQueue.push(std::move(info));
        return propertyAccepted;
    }

    void readBlockState(const elem::BlockContext<FloatType>& context) {
        const double rate = this->getSampleRate();
        const float input = context.inputData[0][0];
        const double p = clock.read(input);
        const double t = context.inputData[1][0];
        b = t > 0 && std::isfinite(t) ? t : defaultBpm;
        const bool running = std::isfinite(p);
        const bool gateIn = context.inputData[2][0] != 0 && context.active && running;
        const bool standsIn = context.inputData[2][0] == 0 && context.active && running;
        tempoChanged = !hasLastBpm || b != lastBpm;
        // A tempo that moves on a little from block to block (a host's tempo ramp) only updates the
        // stretch ratio: a restart would fade the sound out and in again in every block of the ramp.
        tempoRampStep = hasLastBpm && tempoChanged && voice.followsTempo(b, rate);
        // A move of 16 samples or more is a jump; the margin keeps a 16-sample move from rounding below.
        jumped = running && beatTimeToSampleTime(std::abs(p - position), b, rate) >= 16.0 - 1e-6;
        if (running)
            position = p;
        lastBpm = b;
        hasLastBpm = true;
        playedBpm.store(b);

        newSequence = false;
        SequenceInfo incoming;
        while (sequenceQueue.pop(incoming)) {
            sequence = std::move(incoming);
            newSequence = true;
        }
        if (newSequence && !sequence.events->empty())
            nextEvent = firstAfter(seq::wrapToSequence(position, sequence.lengthInBeats));

        newStretch = false;
        StretchInfo stretch;
        while (stretchQueue.pop(stretch)) {
            pendingStretch = std::move(stretch);
            newStretch = true;
        }
        // A sequence shorter than one sample at this tempo would never move on: it plays nothing.
        const bool playable = sequence.events && !sequence.events->empty()
                              && seq::sequenceLengthInSamples({ b, rate, sequence.lengthInBeats }) > 0;
        gate = gateIn && playable && pendingStretch.resource;
        stands = standsIn && playable && pendingStretch.resource;
    }

    void applyChanges() {
        const bool restart = newStretch || jumped || (tempoChanged && !tempoRampStep) || newSequence;
        const bool wasActive = active;
        active = wasActive && gate;
        if (wasActive && (!gate || restart))
            startFadeOut();
        if (newStretch) {
            voice.setup(pendingStretch, b, this->getSampleRate());
            active = gate;
        } else if (tempoChanged && voice.hasResource()) {
            voice.setHostTempo(b);
        }
        if (gate && (!wasActive || restart))
            seek();
    }

    SampleSequenceEvents::const_iterator firstAfter(double time) const {
        const auto found = sequence.events->upper_bound(time);
        return found == sequence.events->end() ? sequence.events->begin() : found;
    }

    void advanceEvent() {
        if (++nextEvent == sequence.events->end())
            nextEvent = sequence.events->begin();
    }

    void restartVoice() {
        if (!voice.hasResource())
            return;
        voice.setReadPosition(std::min(voice.regionStart(), voice.regionEnd()));
        if (voice.stretches())
            voice.prime(true);   // primed ahead; one the priming missed (the ratio moved since) hands back
    }

    // The event a start at the position plays from: the last one at or before it, round the sequence.
    SampleSequenceEvents::const_iterator eventBefore(SampleSequenceEvents::const_iterator after) const {
        return after == sequence.events->begin() ? std::prev(sequence.events->end()) : std::prev(after);
    }

    // Where the voice reads first for a start s samples after its "on".
    std::uint64_t readPositionAfter(std::size_t s) const {
        const double offset = static_cast<double>(s) / voice.stretchRatio();
        const std::uint64_t start = voice.regionStart();
        const std::uint64_t end = voice.regionEnd();
        const std::uint64_t skip = offset < static_cast<double>(end) ? static_cast<std::uint64_t>(offset) : end;
        return start < end ? std::min(end, start + skip) : end;
    }

    void seek() {
        const double rate = this->getSampleRate();
        nextEvent = firstAfter(seq::wrapToSequence(position, sequence.lengthInBeats));
        const auto previous = eventBefore(nextEvent);
        if (previous->second < 1.0f) {
            active = false;
            return;
        }
        active = true;
        const std::size_t s = seq::samplesSinceEvent(position, { b, rate, sequence.lengthInBeats }, previous->first);
        if (voice.hasResource()) {
            voice.setReadPosition(readPositionAfter(s));
            if (voice.stretches())
                voice.prime(true);   // all but a start primed where the transport stood: nothing announced it
        }
        if (s > 0) {
            fadeIn.length = samplesOf(fadeInMs.load(), std::numeric_limits<double>::max());
            fadeIn.progress = 0;
            fadeIn.step = fadeIn.length > 0 ? 1.0f / static_cast<float>(fadeIn.length) : 0.0f;
        }
    }

    void renderSequence(float* left, float* right, std::size_t n) {
        const seq::SequenceTimeParams params { b, this->getSampleRate(), sequence.lengthInBeats };
        const std::size_t sequenceSamples = seq::sequenceLengthInSamples(params);
        const auto untilNext = [&] {
            const std::size_t u = seq::samplesUntilNextEvent(position, params, nextEvent->first);
            return u == 0 ? sequenceSamples : u;
        };
        std::size_t u = seq::samplesUntilNextEvent(position, params, nextEvent->first);
        if (u == 0) {
            active = nextEvent->second >= 1.0f;
            advanceEvent();
            u = untilNext();
        }
        for (std::size_t o = 0; o < n;) {
            const std::size_t r = n - o;
            const std::size_t c = std::min(r, u);
            if (active) {
                voice.render(left + o, right + o, c);
                applyFadeIn(left + o, right + o, c);
            }
            mixTail(left + o, right + o, c);
            position += samplesToBeatTime(static_cast<double>(c), b, params.sampleRate);
            clock.advance(samplesToBeatTime(static_cast<double>(c), b, params.sampleRate));
            if (u > r)
                break;
            const bool wasOn = active;
            active = nextEvent->second >= 1.0f;
            advanceEvent();
            u = untilNext();
            if (wasOn && tail.read == tail.end)
                startFadeOut();
            if (active)
                restartVoice();
            o += c;
        }
    }

    // A retrigger the sequence holds within the next second is primed ahead, a block's worth at a time;
    // while the transport stands, so is the start where it stands; otherwise a start on the quick engine
    // is handed back.
    void primeNextRetrigger(std::size_t n) {
        const seq::SequenceTimeParams params { b, this->getSampleRate(), sequence.lengthInBeats };
        // Only a playable sequence (the gate or the standing transport says so) has a next event to read.
        if (gate && nextEvent->second >= 1.0f) {
            const std::size_t until = seq::samplesUntilNextEvent(position, params, nextEvent->first);
            if (until <= static_cast<std::size_t>(params.sampleRate)) {
                // A retrigger on the last sample of a block is carried out at that block's end.
                voice.primeAhead(n, std::min(voice.regionStart(), voice.regionEnd()), until > 0 ? (until - 1) / n : 0);
                return;
            }
        }
        if (stands && voice.hasResource()) {
            const auto previous = eventBefore(firstAfter(seq::wrapToSequence(position, sequence.lengthInBeats)));
            if (previous->second >= 1.0f) {
                voice.primeAhead(n, readPositionAfter(seq::samplesSinceEvent(position, params, previous->first)), std::nullopt);
                return;
            }
        }
        if (gate && active) {
            voice.primeHandBack(n);
            return;
        }
        voice.cancelPrimeAhead();
    }

    void applyFadeIn(float* left, float* right, std::size_t c) {
        const std::uint64_t k = std::min<std::uint64_t>(fadeIn.length - fadeIn.progress, c);
        if (k == 0)
            return;
        const float g0 = static_cast<float>(fadeIn.progress) * fadeIn.step;
        fadeIn.progress += k;
        const float g1 = std::min(static_cast<float>(fadeIn.progress) * fadeIn.step, 1.0f);
        const float delta = (g1 - g0) / static_cast<float>(k);
        for (std::uint64_t j = 0; j < k; ++j) {
            const float g = g0 + static_cast<float>(j) * delta;
            left[j] *= g;
            if (right != left)
                right[j] *= g;
        }
    }

    // A fade-out never reaches past the tail buffer: longer ones are cut to its length.
    void startFadeOut() {
        const std::size_t capacity = tailBuffer[0].size();
        const auto length = static_cast<std::size_t>(samplesOf(fadeOutMs.load(), static_cast<double>(capacity)));
        tail.read = 0;
        tail.end = length;
        tail.progress = 0;
        tail.step = length > 0 ? 1.0f / static_cast<float>(length) : 0.0f;
        if (length > 0)
            voice.renderTail(tailBuffer[0].data(), tailBuffer[1].data(), length);
    }

    void mixTail(float* left, float* right, std::size_t k) {
        const std::size_t m = std::min(tail.end - tail.read, k);
        if (m == 0)
            return;
        const float g0 = 1.0f - static_cast<float>(tail.progress) * tail.step;
        tail.progress += m;
        const float g1 = std::max(1.0f - static_cast<float>(tail.progress) * tail.step, 0.0f);
        const float delta = (g1 - g0) / static_cast<float>(m);
        for (std::size_t j = 0; j < m; ++j) {
            const float g = g0 + static_cast<float>(j) * delta;
            left[j] += tailBuffer[0][tail.read + j] * g;
            if (right != left)
                right[j] += tailBuffer[1][tail.read + j] * g;
        }
        tail.read += m;
    }

    // Milliseconds to samples, rounded half away from zero, within [0, limit]; not-a-number is 0.
    std::uint64_t samplesOf(double ms, double limit) const {
        const double samples = std::round(ms / 1000.0 * this->getSampleRate());
        return samples > 0 ? static_cast<std::uint64_t>(std::min({ samples, limit, 9.0e18 })) : 0;
    }

    struct FadeOutTail {
        std::size_t read = 0, end = 0;
        std::uint64_t progress = 0;
        float step = 0;
    };
    struct FadeIn {
        std::uint64_t length = 0, progress = 0;
        float step = 0;
    };

    StretchVoice<Engine> voice;
    AtomicNumber fadeInMs { 8.0 }, fadeOutMs { 8.0 };
    AtomicNumber playedBpm { defaultBpm };   // the tempo of the last block, for the property thread
    std::atomic<bool> resetRequested { false };
    elem::SingleWriterSingleReaderQueue<StretchInfo> stretchQueue { 32 };
    elem::SingleWriterSingleReaderQueue<SequenceInfo> sequenceQueue { 32 };
    std::vector<std::shared_ptr<SampleSequenceEvents>> sequencePool;   // only grows: the audio thread never frees a map
    StretchInfo pendingStretch;
    SequenceInfo sequence;
    SampleSequenceEvents::const_iterator nextEvent {};
    elem::NodeMemoryBudget::Reservation tailMemory;
    std::array<std::vector<float>, 2> tailBuffer;
    FadeOutTail tail;
    FadeIn fadeIn;
    BeatClockInput clock;
    double lastBpm = 0, b = defaultBpm, position = 0;
    bool hasLastBpm = false, active = false;
    bool tempoChanged = false, tempoRampStep = false, jumped = false, newSequence = false, newStretch = false, gate = false;
    bool stands = false;   // the transport stands where the sequence and sample could play
};

} // namespace brisel
