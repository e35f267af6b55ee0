#pragma once
// The time-stretch engines of the stretching clip node and everything it keeps beside them; all of it
// belongs to the audio thread but the engines' pitch factor. The standby engine is primed for the next
// start while the playing one plays, or while the transport stands. Nothing allocates but configure().

#include "ClipFade.h"
#include "StretchEngineSet.h"
#include "StretchHandBack.h"
#include "StretchPrimer.h"

#include <elem/GraphNode.h>
#include <stretch/TimeStretcher.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

namespace brisel {

template <typename FloatType, typename Engine>
struct ClipStretchPath : StretchEngineSet<Engine> {
    using StretchEngineSet<Engine>::engine;

    elem::NodeMemoryBudget::Reservation engineMemory, bufferMemory;
    StretchPrimer primer;
    int blockLength = 0, interval = 0, outputLatency = 0, inputLatency = 0;   // the full engines' latencies
    std::size_t capacity = 0;   // the most input of one engine call
    std::size_t primedHistory = 0;   // the history the standby engine's seek takes
    std::array<std::vector<float>, 2> scratch, discard, tail;
    StretchHandBack handBack;
    std::size_t quickLead = 0;   // the quick engine's source lead: the reader runs that far ahead of what is heard
    std::array<std::vector<float>, 2> quickOut;   // the quick engine's output while it fades out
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
        engineMemory = owner.reserveMemoryOrThrow(StretchEngineSet<Engine>::estimatedBytes(config));
        StretchEngineSet<Engine>::configure(config);
        outputLatency = std::max(engine().outputLatency(), 0);
        inputLatency = std::max(engine().inputLatency(), 0);
        const auto L = static_cast<std::size_t>(std::max(outputLatency, this->quick.outputLatency()));
        capacity = std::max({ static_cast<std::size_t>(L / 0.1), static_cast<std::size_t>(static_cast<double>(maxBlock) / 0.1),
                              static_cast<std::size_t>(std::max(interval + blockLength, 0)) });
        bufferMemory = owner.reserveMemoryOrThrow(2 * sizeof(float) * (2 * capacity + std::max(L, maxBlock) + L + maxBlock));   // the primer's piece too
        for (auto& channel : scratch)
            channel.assign(capacity, 0.0f);
        for (auto& channel : discard)
            channel.assign(std::max(L, maxBlock), 0.0f);
        for (auto& channel : tail)
            channel.assign(L, 0.0f);
        for (auto& channel : quickOut)
            channel.assign(maxBlock, 0.0f);
        primer.configure(capacity);
    }

    std::size_t liveOutputLatency() const { return static_cast<std::size_t>(std::max(engine().outputLatency(), 0)); }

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
        if (handBack.planned)
            primer.cancel();
        handBack.stop();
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

} // namespace brisel
