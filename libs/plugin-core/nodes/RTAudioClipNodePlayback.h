/*
 * Turns the host's beat position into clip reads. A block first takes in a requested reset, a new
 * clip and a new sequence, then reads its controls into the shared block state that later steps
 * use. decide() compares the host's time with the events and with the active reader's mark, and
 * calls seek() when the reader must move; render() then lets mix() add the readers' samples, or
 * passes the segment to the stretching path. The inactive reader's fade target is 0, because
 * seek() fades the active one out before swapping them. decide() must run before the samples it
 * governs are rendered.
 */
#pragma once
// How RTAudioClipNode follows the sequence and the host's time: its properties, the block cut at the
// events inside it, the seeks and the two readers that cross-fade between positions. Included at the end
// of RTAudioClipNode.h.

#include "RTAudioClipNode.h"

namespace brisel {

// A refused value returns its code before the base class sees it, so only accepted values, and
// keys not handled here, reach the base setProperty(). The plain node treats "shift" and
// "originalBpm" as such unhandled keys.
template <typename FloatType, bool Stretch, typename Engine>
inline int RTAudioClipNode<FloatType, Stretch, Engine>::setProperty(
    const std::string& key, const elem::js::Value& value, elem::SharedResourceMap& resources) {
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
            // Semitones to a frequency factor: 12 gives 2.0, -12 gives 0.5 and 0 leaves the pitch
            // at 1.0.
            const float factor = std::pow(2.0f, static_cast<float>(value.getNumber()) / 12.0f);
            path.setPitchFactor(factor);
        }
    } else if (Stretch && key == "originalBpm") {
        code = setNumberProperty(value, -infinity, infinity, originalBpm);   // 0 or below: the host's tempo
    }
    if (code != propertyAccepted)
        return code;
    return elem::GraphNode<FloatType>::setProperty(key, value);
}

template <typename FloatType, bool Stretch, typename Engine>
inline void RTAudioClipNode<FloatType, Stretch, Engine>::process(const elem::BlockContext<FloatType>& context) {
    const std::size_t n = context.numSamples;
    // Comes before the sequence is taken: carryOutReset() sets emptied and a new sequence clears
    // it, so a sequence arriving in the same block as a reset is played. The other way round it
    // would be hidden.
    if (resetRequest.take())
        carryOutReset();
    // Both readers' positions belong to the old clip, so they go silent at once rather than fade
    // through the new one. With the events forgotten, the next decide() in a running block has to
    // seek.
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
    // current and next are iterators into the previous map and must be dropped before anything
    // dereferences them. The readers keep sounding until the seek that follows.
    if (source.takeSequence()) {
        if constexpr (Stretch)
            path.primer.cancel();
        emptied = false;
        forgetEvents();
    }
    // Taken after the swaps above, so a new clip or sequence is picked up even in a block that
    // ends up silent. Such a block leaves the clock, the last tempo and the previous gate values
    // untouched.
    if (context.numInputChannels < 3 || !events() || !source.clip() || n > maxBlock) {
        clear(context, 0, n);
        return;
    }

    const double input = time.read(context.inputData[0][0]);
    const double hostBpm = rtclip::usableTempo(context.inputData[1][0]);
    // A time that is not finite counts as a stopped transport; t then falls back to 0, so no NaN
    // reaches the event comparisons.
    block.run = context.inputData[2][0] != 0 && std::isfinite(input);
    block.active = context.active;
    block.hostBpm = hostBpm;
    // At 120 BPM and 44.1 kHz this is about 0.0000454 beats, so a block of 256 samples spans about
    // 0.0116 beats.
    block.beatsPerSample = hostBpm / 60.0 / this->getSampleRate();
    bool rampStep = false;
    block.tempo = trackTempo(hostBpm, rampStep);
    double t = std::isfinite(input) ? input : 0.0;
    // Must precede decide(), which would otherwise measure the mark against the new time and could
    // take a ramp's rounding for a jump.
    if (rampStep)
        rebaseMark(t);

    decide(t, n);
    // Cut the block at the events inside it; the first piece takes the decision just made.
    std::size_t offset = 0;
    const double tEnd = t + static_cast<double>(n) * block.beatsPerSample;
    if (block.run && block.active && hasNext && tEnd >= next->first - eventTolerance) {
        // The first sample at or after the event; a millionth of a sample of rounding is no sample.
        auto cut = [&](double at) { return std::min(static_cast<double>(n - offset), std::ceil((at - t) / block.beatsPerSample - 1e-6)); };
        // An event 10.4 samples ahead gives 11, so the piece before it is 11 samples long and the
        // event takes effect on the sample at offset 11. The max keeps an event already reached
        // from giving a negative length.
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
    // After a cut this piece starts at the event, and its own decide() is what makes seek() step
    // on to it. An uncut block still uses the decision made for the whole block.
    if (offset < n)
        render(context, offset, n - offset, t, offset > 0);

    if constexpr (Stretch)
        applyOutputFade(context);
    time.advance(static_cast<double>(n) * block.beatsPerSample);
    // Stored only after trackTempo() has compared this block's tempo with the one before.
    lastHostBpm = hostBpm;
    if constexpr (Stretch)
        primeAhead(std::isfinite(input) ? input : 0.0, n);
}

template <typename FloatType, bool Stretch, typename Engine>
inline void RTAudioClipNode<FloatType, Stretch, Engine>::setFadeTime(double milliseconds) {
    const float step = ClipFade::stepFor(milliseconds, this->getSampleRate());
    for (auto& reader : readers)
        reader.fade.setStep(step);
    if constexpr (Stretch) {
        path.tailFade.setStep(step);
        path.outputFade.setStep(step);
    }
}

// In the plain node the reader keeps reading while its gain falls, which is the outgoing half of a
// cross-fade. In the stretching node it stops feeding the engine at once.
template <typename FloatType, bool Stretch, typename Engine>
inline void RTAudioClipNode<FloatType, Stretch, Engine>::fadeOut(Reader& reader) {
    if (Stretch)
        reader.fade.jumpTo(0.0f);   // the engine's own output carries the sound on
    else
        reader.fade.setTarget(0.0f);
}

template <typename FloatType, bool Stretch, typename Engine>
inline void RTAudioClipNode<FloatType, Stretch, Engine>::carryOutReset() {
    for (auto& reader : readers)
        fadeOut(reader);
    if constexpr (Stretch) {
        if (path.fed)
            path.engine().reset();   // the tail and the carry stay
        path.fed = false;
        path.primer.cancel();
        path.handBack.stop();
    }
    // events() now returns the empty sequence, so seek() finds no event and keeps both readers
    // faded out until a new sequence is taken.
    emptied = true;
    forgetEvents();
}

// Sets rampStep when the change is small enough to follow without a seek. In the stretching node,
// a jump from 120 to 140 first makes 140 pending while 120 is still returned; a later block that
// again brings 140 and finds the output silent commits it.
template <typename FloatType, bool Stretch, typename Engine>
inline double RTAudioClipNode<FloatType, Stretch, Engine>::trackTempo(double bpm, bool& rampStep) {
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
            // settled() alone would also hold at full level, so the target is checked too.
            // resyncDue makes decide() seek a playing reader again, since its place was reached
            // under the old tempo.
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
            // Also reached when the tempo moves again during the fade-out: the newest value
            // replaces the pending one, and even a small step waits for silence.
            p.pending = bpm;
            p.outputFade.setTarget(0.0f);
        }
        return *p.committed;
    }
}

template <typename FloatType, bool Stretch, typename Engine>
inline void RTAudioClipNode<FloatType, Stretch, Engine>::rebaseMark(double t) {
    auto& reader = readers[active];
    // The beat difference is turned into samples first. A larger gap leaves the mark alone, so
    // that decide() still sees it as drift.
    if (std::abs(reader.mark - t) / block.beatsPerSample < rtclip::driftSamples)
        reader.mark = t;
}

template <typename FloatType, bool Stretch, typename Engine>
inline double RTAudioClipNode<FloatType, Stretch, Engine>::clipTempo() const {
    if constexpr (Stretch) {
        const double original = originalBpm.load();
        if (original > 0 && std::isfinite(original))
            return original;
    }
    return block.tempo;
}

// Clip tempo over playing tempo: a 90 BPM clip at 120 gives 0.75, a shorter result. Without a
// usable original tempo both are equal and the ratio is 1. The negated test also catches NaN,
// which std::clamp would let through.
template <typename FloatType, bool Stretch, typename Engine>
inline double RTAudioClipNode<FloatType, Stretch, Engine>::ratio() const {
    const double r = clipTempo() / block.tempo;
    if (!(r > 0) || !std::isfinite(r))
        return 1.0;
    return std::clamp(r, 0.1, 10.0);
}

// True when no event is known yet, when time stands at or before the current event, as after a
// jump back, or when the next event is reached. The flags guard the iterators, which may be stale
// when they are false.
template <typename FloatType, bool Stretch, typename Engine>
inline bool RTAudioClipNode<FloatType, Stretch, Engine>::seekCondition(double t) const {
    return (!hasCurrent && !hasNext) || (hasCurrent && t <= current->first + eventTolerance)
           || (hasNext && t >= next->first - eventTolerance);
}

// Only a playing reader can skip the seek. After a stop or a closed gate the fade target is 0, so
// each running segment seeks, and that is how playback resumes in mid-event.
template <typename FloatType, bool Stretch, typename Engine>
inline void RTAudioClipNode<FloatType, Stretch, Engine>::decide(double t, std::size_t m) {
    if (!block.run || !block.active)
        return;
    auto& reader = readers[active];
    const bool playing = reader.fade.currentTarget() > 0.5f;
    // At 120 BPM and 44.1 kHz, a mark of 2.0 against a time of 2.001 is about 22 samples off and
    // counts as drift.
    bool drift = playing && std::abs(reader.mark - t) / block.beatsPerSample >= rtclip::driftSamples;
    if constexpr (Stretch) {
        drift = drift || (playing && path.resyncDue);
        path.resyncDue = false;
    }
    if (playing && !seekCondition(t) && !drift)
        return;
    if constexpr (Stretch) {
        // Done before seek() sets up the new start.
        if (playing && drift)
            path.handOverToTail();   // a locate or a jump: the old place fades out beside the new one
    }
    seek(t, m);
    if constexpr (Stretch) {
        if (!previousActive)
            path.fullReset();
    }
}

template <typename FloatType, bool Stretch, typename Engine>
inline void RTAudioClipNode<FloatType, Stretch, Engine>::seek(double t, std::size_t m) {
    const auto& sequence = *events();
    // With events at 0 and 4 and t at 3.9999995, the search runs from 4.0000005, so the event at 4
    // becomes the current one.
    next = sequence.upper_bound(t + eventTolerance);   // an event within the tolerance has been reached
    hasNext = next != sequence.end();
    // Before the first event, or with an empty sequence, there is no previous element, so
    // std::prev below must not be reached.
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
    // The old reader fades out from its own place while the other takes the new one. On a stop the
    // swap leaves both readers with a target of 0.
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
        // This reader may still be fading out from an earlier place; its leftover gain must not
        // carry over to the new position. A locate one beat into an event at 120 BPM is 22050
        // samples in at 44.1 kHz, so it fades up from silence.
        reader.fade.setGain(0.0f);
        reader.fade.setTarget(1.0f);
    }
    if constexpr (Stretch) {
        // Only notes the start; the engine is primed later, when the segment is rendered.
        reader.pendingStart = reader.position;
        reader.pendingSamples = beatSamples;
        reader.primeDue = true;
    }
}

template <typename FloatType, bool Stretch, typename Engine>
inline double RTAudioClipNode<FloatType, Stretch, Engine>::samplesIntoEvent(double t, double eventBeat) const {
    // Counts source samples, hence the clip's tempo and not the host's: one beat of a 90 BPM clip
    // at 44.1 kHz is 29400 samples, whatever the host plays at. The beat offset shifts the place
    // within the clip.
    return ((t - eventBeat + startBeatOffset.load()) / clipTempo()) * 60.0 * this->getSampleRate();
}

template <typename FloatType, bool Stretch, typename Engine>
inline std::size_t RTAudioClipNode<FloatType, Stretch, Engine>::startPosition(double beatSamples) const {
    if constexpr (Stretch)
        return startPosition(beatSamples, path.inputLatency);
    else
        return startPosition(beatSamples, 0);
}

template <typename FloatType, bool Stretch, typename Engine>
inline std::size_t RTAudioClipNode<FloatType, Stretch, Engine>::startPosition(double beatSamples, int ahead) const {
    // The start offset is in milliseconds, so 500 ms adds 22050 samples at 44.1 kHz.
    const double start = sourceStartMs.load() / 1000.0 * this->getSampleRate() + beatSamples + ahead;
    return rtclip::sampleIndex(start, source.clip()->numSamples());
}

template <typename FloatType, bool Stretch, typename Engine>
inline void RTAudioClipNode<FloatType, Stretch, Engine>::clear(
    const elem::BlockContext<FloatType>& context, std::size_t offset, std::size_t m) {
    for (std::size_t c = 0; c < context.numOutputChannels; ++c)
        std::fill_n(context.outputData[c] + offset, m, FloatType(0));
}

template <typename FloatType, bool Stretch, typename Engine>
inline void RTAudioClipNode<FloatType, Stretch, Engine>::render(
    const elem::BlockContext<FloatType>& context, std::size_t offset, std::size_t m, double t, bool decideHere) {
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
        // mix() adds to the output, so the segment has to be zeroed first; output channels beyond
        // those played stay silent.
        clear(context, offset, m);
        const std::size_t played = std::min({ source.clip()->numChannels(), context.numOutputChannels, maxPlayed });
        std::array<float*, maxPlayed> out {};
        for (std::size_t c = 0; c < played; ++c)
            out[c] = context.outputData[c] + offset;
        // Both readers are mixed, since the inactive one may still be fading out.
        for (auto& reader : readers)
            mix(reader, out.data(), played, m, beats);
    }
    // Updated last, because the tests for a falling gate and a returning activity flag compare
    // against the segment before.
    previousRun = block.run;
    previousActive = block.active;
}

template <typename FloatType, bool Stretch, typename Engine>
inline void RTAudioClipNode<FloatType, Stretch, Engine>::mix(
    Reader& reader, float* const* destination, std::size_t channels, std::size_t count, double beats) {
    const elem::SharedResource& clip = *source.clip();
    const std::size_t from = reader.position;
    // Position and mark move on even for a silent reader, before the early return.
    reader.position += count;
    reader.mark += beats;
    ClipFade::Ramp ramp = reader.fade.begin();
    if (ramp.silent())
        return;
    if constexpr (Stretch) {
        for (std::size_t c = 0; c < channels; ++c) {
            const auto data = clip.getChannelData(c);
            // Past the clip's end nothing is added: with 1000 samples, a read of 256 from 900
            // yields 100, and a start beyond the end yields 0 instead of wrapping round in the
            // unsigned subtraction.
            const std::size_t available = from < data.size ? std::min(count, data.size - from) : 0;
            for (std::size_t j = 0; j < available; ++j)
                destination[c][j] += data.data[from + j];
        }
        return;
    }
    ClipFade::Ramp channelRamp = ramp;
    for (std::size_t c = 0; c < channels; ++c) {
        // Restarting from the saved ramp gives each channel the same gains; otherwise the second
        // would begin where the first left off.
        channelRamp = ramp;
        const auto data = clip.getChannelData(c);
        const std::size_t available = from < data.size ? std::min(count, data.size - from) : 0;
        float* out = destination[c];
        for (std::size_t j = 0; j < available; ++j)
            out[j] += data.data[from + j] * channelRamp.next();
        // The fade runs on through the missing samples, so its length does not depend on where the
        // clip ends.
        for (std::size_t j = available; j < count; ++j)
            channelRamp.next();
    }
    // With no channel to play, the ramp is still stepped so that the fade can finish.
    if (channels == 0)
        for (std::size_t j = 0; j < count; ++j)
            channelRamp.next();
    // Stores the ramp once, after a single run of count steps, however many channels were mixed.
    reader.fade.end(channelRamp);
}

} // namespace brisel
