#pragma once
// Reads one region of a sample, optionally looping inside it, and turns it into output either straight
// or through the time-stretch engine, which follows the host tempo without changing the pitch and shifts
// the pitch by "shift" without changing the speed. The sample-sequence node owns one and tells it when
// to take a sample, where to read, when to prime and how much to render; a retrigger it knows ahead it
// can prime over the blocks before it on a second engine, which takes over at the retrigger; a start
// nothing announced plays on the quick engine at once and is handed back to a full engine primed over
// the blocks after it (StretchHandBack). Everything runs on the audio thread except construction;
// nothing there allocates.

#include "AudioBufferView.h"
#include "MusicalTime.h"
#include "StretchEngineSet.h"
#include "StretchHandBack.h"
#include "StretchInfo.h"
#include "StretchPrimer.h"

#include <elem/NodeMemoryBudget.h>
#include <stretch/TimeStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace brisel {

template <typename Engine = stretch::TimeStretcher>
class StretchVoice {
public:
    // The stretch ratio's range: a sample at most ten times slower or faster than its own tempo.
    static constexpr double smallestRatio = 0.1;

    // Reserves bytes of the owner's memory budget before they are allocated (or throws).
    using MemoryReserver = std::function<elem::NodeMemoryBudget::Reservation(std::size_t bytes)>;

    // maxOutput: the most one render writes. Without a reserver nothing is counted.
    StretchVoice(double sampleRate, int maxOutput, const MemoryReserver& reserve = {}) : rate(sampleRate) {
        const stretch::Config config { 2, static_cast<int>(0.12 * sampleRate), static_cast<int>(0.03 * sampleRate), false, sampleRate, maxOutput };
        if (reserve)
            engineMemory = reserve(StretchEngineSet<Engine>::estimatedBytes(config));
        set.configure(config);
        const auto length = static_cast<std::size_t>(static_cast<float>(engine().outputLatency()) * static_cast<float>(1.0 / smallestRatio)
                                                     + static_cast<float>(engine().inputLatency()));   // the quick engine's is shorter
        const auto output = static_cast<std::size_t>(std::max(maxOutput, 1));
        if (reserve)   // the input and the primer's piece, and the quick engine's output through a hand-over
            bufferMemory = reserve(2 * inputBuffer.size() * length * sizeof(float) + quickOut.size() * output * sizeof(float));
        for (auto& channel : inputBuffer)
            channel.assign(length, 0.0f);
        for (auto& channel : quickOut)
            channel.assign(output, 0.0f);
        primer.configure(length);
    }

    void setup(const StretchInfo& info, double hostBpm, double sampleRate) {
        const double tempo = info.sampleBpm ? *info.sampleBpm : hostBpm;
        const std::uint64_t count = info.resource ? info.resource->numSamples() : 0;
        start = toCount(beatTimeToSampleTime(info.startPosBeats, tempo, sampleRate)) + toCount(std::round(info.sourceStartMs / 1000.0 * sampleRate));
        end = info.endPosBeats ? std::min(count, toCount(beatTimeToSampleTime(*info.endPosBeats, tempo, sampleRate))) : count;
        loop.reset();
        if (info.loopPoints) {
            // A loop reaches at most the region's end; one that is empty after rounding is no loop, so
            // reading always moves on.
            const std::uint64_t loopStart = toCount(beatTimeToSampleTime(info.loopPoints->first, tempo, sampleRate) + 0.5);
            const std::uint64_t loopEnd = std::min(end, toCount(beatTimeToSampleTime(info.loopPoints->second, tempo, sampleRate) + 0.5));
            if (loopStart < loopEnd)
                loop = std::make_pair(loopStart, loopEnd);
        }
        hostTempo = hostBpm > 0 ? std::optional<double>(hostBpm) : std::nullopt;
        resource = info.resource;
        sampleBpm = info.sampleBpm;
        shift = info.shift;
        ratio = leadRatio = ratioAt(hostBpm);
        if (resource) {
            source = util::sharedResourcePtrToBufferView(resource);
            readPosition = std::min(start, end);
        }
        set.setPitchFactor(static_cast<float>(std::pow(2.0, static_cast<double>(shift / 12.0f))));
        primer.cancel();
        handBack.stop();
    }

    void setHostTempo(double hostBpm) {
        hostTempo = hostBpm > 0 ? std::optional<double>(hostBpm) : std::nullopt;
        ratio = ratioAt(hostBpm);
    }

    // Whether a change to this host tempo can be a plain ratio update of a stretching voice, which stays
    // where it is: it stretches before and after, and the engine's lag, which grows with the ratio
    // (inputLatency input samples come out at the ratio of the moment), moves by less than 2 ms from
    // what priming took up. Beyond that the voice must be placed and primed again.
    bool followsTempo(double hostBpm, double sampleRate) const {
        const double next = ratioAt(hostBpm);
        const bool stretchesThen = next != 1.0 || shift != 0.0f;
        return resource && stretches() && stretchesThen
               && engine().inputLatency() * std::abs(next - primedRatio) < maxLagDrift * sampleRate;
    }

    // Writes n samples into both channels of the output (the same pointer twice for one channel).
    void render(float* left, float* right, std::size_t n) {
        if (!resource) {
            std::fill_n(left, n, 0.0f);
            std::fill_n(right, n, 0.0f);
            return;
        }
        if (!stretches()) {
            readSource(left, right, n);
            return;
        }
        if (handBack.due(ratio, primer))
            handOver();
        // Priming left the source ahead by the engine's output latency at the ratio of then. As a tempo
        // ramp moves the ratio that lead must follow, or what is heard drifts off the host's beat: the
        // engine takes a little more or less input for the same output.
        const double leadChange = static_cast<double>(std::max(engine().outputLatency(), 0)) * (1.0 / ratio - 1.0 / leadRatio);
        leadRatio = ratio;
        const double need = std::max(static_cast<double>(n) / ratio + fraction + leadChange, 0.0);
        auto count = static_cast<std::int32_t>(std::round(std::min(need, static_cast<double>(inputBuffer[0].size()))));
        fraction = need - count;
        count = std::clamp<std::int32_t>(count, 0, static_cast<std::int32_t>(inputBuffer[0].size()));
        const std::array<float*, 2> in { inputBuffer[0].data(), inputBuffer[1].data() };
        const std::array<float*, 2> quick { quickOut[0].data(), quickOut[1].data() };
        // Through a hand-over's cross-fade the quick engine goes on from where it read; a render longer
        // than its buffer (none the node asks for) ends the cross-fade.
        bool crossFading = handBack.crossFading();
        if (crossFading && n > quickOut[0].size()) {
            handBack.endCrossFade();
            crossFading = false;
        }
        if (crossFading)
            handBack.playQuick(set.quick, in, static_cast<std::size_t>(count), quick, n, sourceReads());
        readSource(in[0], in[1], static_cast<std::size_t>(count));
        const float* input[2] = { in[0], in[1] };
        float* out[2] = { left, right };
        engine().process(input, count, out, static_cast<int>(n));
        if (crossFading) {   // one output buffer holds what the engine wrote last, its second channel
            const bool mono = left == right;
            handBack.crossFade({ left, right }, mono ? std::array<float*, 2> { quick[1], quick[1] } : quick, n, mono ? 1 : 2);
        }
    }

    // render() for a fade-out's tail, after which the voice is placed and primed again before it renders
    // on: what the engine made already is taken as it is, without the input (and the steps) that would
    // only make output after it, which nobody hears.
    void renderTail(float* left, float* right, std::size_t n) {
        const bool handingOver = handBack.crossFading() || handBack.due(ratio, primer);
        if (!resource || !stretches() || handingOver || !engine().holds(static_cast<int>(n))) {
            render(left, right, n);
            return;
        }
        float* out[2] = { left, right };
        engine().flush(out, static_cast<int>(n));
    }

    // Copies n source samples into the destination and moves the read position on.
    void readSource(float* left, float* right, std::size_t n) {
        const bool mono = left == right;
        std::size_t written = 0;
        if (!loop) {
            const std::size_t m = readPosition < end ? static_cast<std::size_t>(std::min<std::uint64_t>(end - readPosition, n)) : 0;
            copy(left, right, mono, 0, m);
            readPosition += m;
            written = m;
        } else {
            const auto [loopStart, loopEnd] = *loop;
            if (readPosition >= loopEnd)
                readPosition = loopStart + (readPosition - loopStart) % (loopEnd - loopStart);
            while (written < n) {
                const std::uint64_t m = std::min<std::uint64_t>({ loopEnd - readPosition, n - written, end - readPosition });
                copy(left, right, mono, written, static_cast<std::size_t>(m));
                readPosition += m;
                written += static_cast<std::size_t>(m);
                if (readPosition >= loopEnd)
                    readPosition = loopStart;
            }
        }
        std::fill(left + written, left + n, 0.0f);
        if (!mono)
            std::fill(right + written, right + n, 0.0f);
    }

    // After a seek or retrigger of a stretching voice: the next render starts with the sound at the
    // read position, the engine's latency taken up by what priming reads. A start primed ahead for this
    // read position and ratio takes the primed engine; any other primes the playing full engine at once,
    // or the quick engine (about half the cost) where `quickly`.
    void prime(bool quickly) {
        fraction = 0;
        primedRatio = leadRatio = ratio;
        const bool primedAhead = !handBack.planned && primer.plans({ readPosition, ratio });
        handBack.stop();
        if (primedAhead) {
            primer.finish(standby(), [this](float* l, float* r, std::size_t, std::size_t count) { readAhead(l, r, count); });
            engine().reset();
            set.takePrimed();
            readPosition = aheadPosition;
            return;
        }
        primer.cancel();
        engine().reset();
        if (quickly)
            set.takeQuick();
        else if (set.live == StretchEngineSet<Engine>::quickIndex)
            set.takePrimed();   // the spare full engine holds nothing primed
        const std::size_t m = leadLength(engine());
        quickLead = m;
        readSource(inputBuffer[0].data(), inputBuffer[1].data(), m);
        const float* in[2] = { inputBuffer[0].data(), inputBuffer[1].data() };
        engine().seekOutput(in, static_cast<int>(m), ratio);
    }

    // Between blocks, while a start reading first at `from` lies ahead (a retrigger from the region's
    // start, or a start where a standing transport stands): primes the other engine for it by as much
    // input as a block of n samples takes, beside the playing engine's steps (StretchPrimer::feedBeside;
    // blocksLeft: before the start's block, none while the transport stands).
    void primeAhead(std::size_t n, std::uint64_t from, std::optional<std::size_t> blocksLeft) {
        if (!resource || !stretches())
            return;
        if (handBack.planned) {   // the announced start hands over instead
            handBack.cancel();
            primer.cancel();
        }
        if (!primer.plans({ from, ratio })) {
            standby().beginSeekOutput(ratio);
            aheadPosition = from;
            primer.begin(standby(), { from, ratio }, leadLength(standby()));
        }
        primer.feedBeside(standby(), engine(), static_cast<double>(n) / ratio, blocksLeft,
                          [this](float* l, float* r, std::size_t, std::size_t count) { readAhead(l, r, count); });
    }

    // Between blocks of n samples, while a start nothing announced plays on the quick engine: primes a
    // full engine over the blocks that follow for where the quick one will be heard, which takes over
    // there. Anything else playing cancels priming ahead.
    void primeHandBack(std::size_t n) {
        if (!resource || !stretches() || set.live != StretchEngineSet<Engine>::quickIndex) {
            cancelPrimeAhead();
            return;
        }
        handBack.prime(standby(), primer, static_cast<std::size_t>(readPosition), quickLead, leadLength(standby()), n, ratio, fraction, sourceReads());
    }

    void cancelPrimeAhead() {
        primer.cancel();
        handBack.cancel();
    }

    void reset() {
        primer.cancel();
        handBack.stop();
        engine().reset();
        fraction = 0;
        resource.reset();
        source = {};
        sampleBpm.reset();
        hostTempo.reset();
        shift = 0;
        start = end = 0;
        loop.reset();
    }

    bool stretches() const { return ratio != 1.0 || shift != 0.0f; }
    bool hasResource() const { return resource != nullptr; }
    void setReadPosition(std::uint64_t position) { readPosition = position; }
    std::uint64_t regionStart() const { return start; }
    std::uint64_t regionEnd() const { return end; }
    std::uint64_t position() const { return readPosition; }
    double stretchRatio() const { return ratio; }
    const std::optional<std::pair<std::uint64_t, std::uint64_t>>& loopRange() const { return loop; }
    const Engine& stretchEngine() const { return engine(); }
    const std::array<Engine, 2>& stretchEngines() const { return set.engines; }
    const Engine& quickStretchEngine() const { return set.quick; }

private:
    static constexpr double maxLagDrift = 0.002;   // seconds

    Engine& engine() { return set.engine(); }
    const Engine& engine() const { return set.engine(); }
    Engine& standby() { return set.standby(); }

    // The source samples priming an engine reads: its latency at the ratio, at most the input buffer.
    std::size_t leadLength(const Engine& primed) const {
        const float lead = static_cast<float>(primed.outputLatency()) * static_cast<float>(1.0 / ratio) + static_cast<float>(primed.inputLatency());
        const std::size_t room = inputBuffer[0].size();
        return lead > 0 ? (lead < static_cast<float>(room) ? static_cast<std::size_t>(lead) : room) : 0;
    }

    // readSource() from the position priming ahead has reached, leaving the voice's own where it is.
    void readAhead(float* left, float* right, std::size_t n) { aheadPosition = readFrom(aheadPosition, left, right, n); }

    // readSource() from a position, leaving the voice's own where it is; answers where it read up to.
    std::uint64_t readFrom(std::uint64_t from, float* left, float* right, std::size_t n) {
        const std::uint64_t own = readPosition;
        readPosition = from;
        readSource(left, right, n);
        const std::uint64_t reached = readPosition;
        readPosition = own;
        return reached;
    }

    // readFrom() as the hand-back reads the source: m samples from `from` into the two channels.
    auto sourceReads() {
        return [this](float* l, float* r, std::size_t from, std::size_t m) { readFrom(from, l, r, m); };
    }

    // The primed full engine plays from here on, the quick one fading out beside it.
    void handOver() {
        const std::array<float*, 2> discard { quickOut[0].data(), quickOut[1].data() };
        readPosition = handBack.handOver(set, primer, static_cast<std::size_t>(readPosition), leadLength(standby()), rate, discard,
                                         quickOut[0].size(), sourceReads());
        leadRatio = ratio;
    }

    // The stretch ratio at a host tempo, within the range the input buffer is sized for.
    double ratioAt(double hostBpm) const {
        if (!sampleBpm || !(*sampleBpm > 0) || !(hostBpm > 0))
            return 1.0;
        return std::clamp(*sampleBpm / hostBpm, smallestRatio, 1.0 / smallestRatio);
    }

    // Sample counts from positions: negative and not-a-number ones are 0 (the node refuses them before).
    static std::uint64_t toCount(double samples) {
        return samples > 0 ? static_cast<std::uint64_t>(std::min(samples, 9.0e18)) : 0;
    }

    void copy(float* left, float* right, bool mono, std::size_t at, std::size_t m) {
        if (m == 0)
            return;
        const float* l = source.pointers[0] + readPosition;
        const float* r = source.pointers[1] + readPosition;
        std::copy_n(l, m, left + at);
        if (!mono)
            std::copy_n(r, m, right + at);
    }

    double rate;
    elem::NodeMemoryBudget::Reservation engineMemory, bufferMemory;
    StretchEngineSet<Engine> set;
    StretchPrimer primer;
    StretchHandBack handBack;
    std::uint64_t aheadPosition = 0;   // where priming ahead reads next
    std::size_t quickLead = 0;   // the quick engine's source lead: its input reads that far ahead of what it plays
    std::array<std::vector<float>, 2> inputBuffer, quickOut;   // quickOut: the quick engine's output through a hand-over
    std::shared_ptr<const elem::SharedResource> resource;
    std::optional<double> sampleBpm;
    std::optional<double> hostTempo;
    float shift = 0;
    std::uint64_t start = 0, end = 0;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> loop;
    AudioBufferView<const float> source;
    std::uint64_t readPosition = 0;
    double fraction = 0;
    double ratio = 1.0;
    double primedRatio = 1.0;   // the ratio at the last priming
    double leadRatio = 1.0;     // the ratio the engine's source lead was last set for
};

} // namespace brisel
