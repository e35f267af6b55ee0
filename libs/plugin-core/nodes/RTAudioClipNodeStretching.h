#pragma once
// How the stretching RTAudioClipNode feeds its clip through the time-stretch engines: the seek with the
// latency run-off at a start, the quick engine for an unannounced start, the priming ahead of the next
// start on the standby engine, and the output fades. Included at the end of RTAudioClipNode.h.

#include "RTAudioClipNode.h"

namespace brisel {

template <typename FloatType, bool Stretch, typename Engine>
inline void RTAudioClipNode<FloatType, Stretch, Engine>::renderStretched(
    const elem::BlockContext<FloatType>& context, std::size_t offset, std::size_t m, double beats) {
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
        const std::size_t start = reader.pendingStart;
        const std::size_t runOff = runOffLength(r);
        const bool primedAhead = !p.handBack.planned && p.primer.plans({ start, r });
        reader.pendingStart = 0;
        reader.primeDue = false;
        p.handBack.stop();
        // The old position's output rings out on top of the new one.
        if (p.primed) {
            p.flushIntoTail();
            p.engine().reset();
        }
        if (primedAhead) {
            // Primed ahead with the same history and run-off: that engine plays from here.
            p.primer.finish(p.standby(), [&](float* l, float* rr, std::size_t at, std::size_t count) {
                readClipAhead(start - p.primedHistory, l, rr, at, count);
            });
            p.takePrimed();
            for (auto& each : readers)
                each.position += runOff;
            std::array<float*, 2> discard { p.discard[0].data(), p.discard[1].data() };
            p.engine().process(nullptr, 0, discard.data(), p.outputLatency);
        } else {
            // A start that nothing announced (a locate, a loop's jump, the first start in a rolling
            // graph): the quick engine plays it, and later blocks hand it back to a full engine.
            p.primer.cancel();
            startQuickly(reader, r);
        }
    } else if (p.handBack.due(r, p.primer)) {
        handBackToFull(reader);
    }

    // Through a hand-over's cross-fade the quick engine goes on from where it was, on the clip at full level.
    std::array<float*, 2> quickOut { p.quickOut[0].data(), p.quickOut[1].data() };
    const bool crossFading = p.handBack.crossFading();
    if (crossFading)
        p.handBack.playQuick(p.quick, in, inCount, quickOut, m, sourceReads());

    for (auto* channel : in)
        std::fill_n(channel, inCount, 0.0f);
    for (auto& each : readers)
        mix(each, in.data(), played, inCount, beats);
    p.engine().process(input.data(), static_cast<int>(inCount), out.data(), static_cast<int>(m));
    if (crossFading)
        p.handBack.crossFade(out, quickOut, m);
    p.fed = true;
    if (!reader.fade.begin().silent())   // a silent reader leaves what the engine still plays as it is
        scaleByFade(reader.fade, out.data(), 2, m);
    p.mixTail(out, m);
    p.primed = true;
}

template <typename FloatType, bool Stretch, typename Engine>
inline std::size_t RTAudioClipNode<FloatType, Stretch, Engine>::historyLength(std::size_t start) const {
    return std::min({ static_cast<std::size_t>(std::max(path.blockLength + path.interval, 0)), start, path.capacity });
}

template <typename FloatType, bool Stretch, typename Engine>
inline std::size_t RTAudioClipNode<FloatType, Stretch, Engine>::runOffLength(double r) const {
    return std::min(static_cast<std::size_t>(static_cast<double>(path.outputLatency) / r), path.capacity);
}

template <typename FloatType, bool Stretch, typename Engine>
inline void RTAudioClipNode<FloatType, Stretch, Engine>::startQuickly(Reader& reader, double r) {
    auto& p = path;
    p.takeQuick();
    const std::size_t from = startPosition(reader.pendingSamples, 0);
    const double lead = p.quick.inputLatency() + p.quick.outputLatency() / r;
    const auto count = std::min(static_cast<std::size_t>(std::max(lead, 0.0)), p.capacity);
    std::array<float*, 2> in { p.scratch[0].data(), p.scratch[1].data() };
    std::array<const float*, 2> input { in[0], in[1] };
    readClipAhead(from, in[0], in[1], 0, count);
    p.quick.seekOutput(input.data(), static_cast<int>(count), r);
    for (auto& each : readers)
        each.position += count;
    reader.position = from + count;
    p.quickLead = count;
}

template <typename FloatType, bool Stretch, typename Engine>
inline std::size_t RTAudioClipNode<FloatType, Stretch, Engine>::fullLead(double r) const {
    const double lead = path.inputLatency + path.outputLatency / r;
    return std::min(static_cast<std::size_t>(std::max(lead, 0.0)), path.capacity);
}

template <typename FloatType, bool Stretch, typename Engine>
inline void RTAudioClipNode<FloatType, Stretch, Engine>::handBackToFull(Reader& reader) {
    auto& p = path;
    const std::array<float*, 2> discard { p.discard[0].data(), p.discard[1].data() };
    reader.position = p.handBack.handOver(p, p.primer, reader.position, fullLead(p.handBack.ratio), this->getSampleRate(), discard,
                                          p.discard[0].size(), sourceReads());
}

template <typename FloatType, bool Stretch, typename Engine>
inline void RTAudioClipNode<FloatType, Stretch, Engine>::primeHandBack(std::size_t n) {
    auto& p = path;
    const double r = ratio();
    p.handBack.prime(p.standby(), p.primer, readers[active].position, p.quickLead, fullLead(r), n, r, p.carry, sourceReads());
}

template <typename FloatType, bool Stretch, typename Engine>
inline void RTAudioClipNode<FloatType, Stretch, Engine>::readClipAhead(
    std::size_t from, float* left, float* right, std::size_t at, std::size_t count) const {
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

template <typename FloatType, bool Stretch, typename Engine>
inline void RTAudioClipNode<FloatType, Stretch, Engine>::primeAhead(double t, std::size_t n) {
    auto& p = path;
    std::optional<double> at, eventBeat;
    std::optional<std::size_t> blocksLeft;   // before the start's block, while rolling
    const double step = static_cast<double>(n) * block.beatsPerSample;
    if (block.run && block.active && hasNext && std::abs(next->second - 1.0) <= 1e-6) {
        // Blocks of this size at this tempo, each starting where the last one ended, as the beat
        // clock adds them up; the event is reached at the first sample at or after it.
        double blockStart = t + step;
        std::size_t k = 0;
        for (; k * n < maxAheadSamples() && blockStart + step < next->first - eventTolerance; ++k)
            blockStart += step;
        if (blockStart + step >= next->first - eventTolerance) {
            const double first = std::max(std::ceil((next->first - blockStart) / block.beatsPerSample - 1e-6), 0.0);
            at = first > 0 ? blockStart + first * block.beatsPerSample : blockStart;
            eventBeat = next->first;
            blocksLeft = k;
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
        const bool handingBack = p.live == StretchPath::quickIndex && block.run && block.active && !p.handBack.crossFading()
                                 && readers[active].fade.currentTarget() > 0.5f && !readers[active].primeDue;
        if (handingBack) {
            primeHandBack(n);
        } else {
            p.primer.cancel();
            p.handBack.cancel();
        }
        return;
    }
    if (p.handBack.planned) {   // the announced start hands over instead
        p.primer.cancel();
        p.handBack.cancel();
    }
    const double r = ratio();
    const std::size_t start = startPosition(samplesIntoEvent(*at, *eventBeat));
    if (!p.primer.plans({ start, r })) {
        const std::size_t history = historyLength(start);
        const int wanted = p.standby().beginSeek(static_cast<int>(history), r);
        p.primedHistory = static_cast<std::size_t>(std::max(wanted, 0));
        p.primer.begin(p.standby(), { start, r }, p.primedHistory + runOffLength(r));
    }
    // While the quick engine plays, which costs about half a full one, the priming takes more a block.
    const double share = p.live == StretchPath::quickIndex ? StretchHandBack::feedShare : 1.0;
    p.primer.feedBeside(p.standby(), p.engine(), share * static_cast<double>(n) / r, blocksLeft,
                        [&](float* l, float* rr, std::size_t from, std::size_t count) { readClipAhead(start - p.primedHistory, l, rr, from, count); });
}

template <typename FloatType, bool Stretch, typename Engine>
inline void RTAudioClipNode<FloatType, Stretch, Engine>::applyOutputFade(const elem::BlockContext<FloatType>& context) {
    scaleByFade(path.outputFade, context.outputData, context.numOutputChannels, context.numSamples);
}

template <typename FloatType, bool Stretch, typename Engine>
inline void RTAudioClipNode<FloatType, Stretch, Engine>::scaleByFade(
    ClipFade& fade, float* const* channels, std::size_t numChannels, std::size_t count) {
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

} // namespace brisel
