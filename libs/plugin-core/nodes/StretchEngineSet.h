#pragma once
// The time-stretch engines behind one stretched clip or voice. Of the two full engines one plays while
// the other is primed for the next start the sequence announces and takes over at it; the quick engine
// (the short window: about half the latency and the cost) plays from a start that nothing announced,
// until the next announced one. Audio thread, but configure() and the pitch factor; nothing allocates.

#include <stretch/TimeStretcher.h>

#include <array>
#include <cstddef>

namespace brisel {

template <typename Engine>
struct StretchEngineSet {
    static constexpr std::size_t quickIndex = 2;

    std::array<Engine, 2> engines;
    Engine quick;
    std::size_t live = 0;    // 0 or 1: that full engine plays; quickIndex: the quick one
    std::size_t spare = 1;   // the full engine that is primed next

    // The bytes the three engines of this configuration take, to reserve before configure().
    static std::size_t estimatedBytes(const stretch::Config& config) {
        return 2 * stretch::TimeStretcher::estimatedBytes(config)
               + stretch::TimeStretcher::estimatedBytes(quickConfig(config));
    }

    void configure(const stretch::Config& config) {
        for (auto& each : engines)
            each.configure(config);
        quick.configure(quickConfig(config));
    }

    Engine& engine() { return live == quickIndex ? quick : engines[live]; }
    const Engine& engine() const { return live == quickIndex ? quick : engines[live]; }
    Engine& standby() { return engines[spare]; }

    // The primed full engine plays from here; the other full one is primed next.
    void takePrimed() {
        live = spare;
        spare = 1 - live;
    }
    void takeQuick() { live = quickIndex; }

    void setPitchFactor(float factor) {
        for (auto& each : engines)
            each.setPitchFactor(factor);
        quick.setPitchFactor(factor);
    }

private:
    static stretch::Config quickConfig(stretch::Config config) {
        config.shortWindow = true;
        return config;
    }
};

} // namespace brisel
