#pragma once
// A gain ramp between 0 and 1 that the audio thread runs sample by sample while the property thread may
// change its speed ("fadeTimeMs") and another thread its target: gain, target and speed are atomics. Each
// sample the gain moves one step towards the target and stops there. The step's direction is taken where
// the ramp runs, from the gain and the target of that moment, so no change on another thread can leave it
// pointing away from the target. AtomicFloat: the atomic that holds each of the three (tests give one
// that can pause a thread between two of its operations).

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>

namespace brisel {

template <typename AtomicFloat = std::atomic<float>>
class BasicClipFade {
public:
    // The step that makes a ramp from 0 to 1 last fadeTimeMs; a millionth of a millisecond or less (or
    // a rate too low for one sample) completes it in one sample.
    static float stepFor(double fadeTimeMs, double sampleRate) {
        const double samples = fadeTimeMs * sampleRate / 1000.0;
        if (!(fadeTimeMs > 1e-6) || !(samples > 1.0))
            return 1.0f;
        return static_cast<float>(1.0 / samples);   // 0 for an endless fade: the ramp holds
    }

    explicit BasicClipFade(float gain = 0, float target = 0, float step = 1) : gain(gain), target(target), up(step) {}

    // Any thread.
    void setStep(float step) { up.store(step, std::memory_order_relaxed); }
    void setTarget(float newTarget) { target.store(newTarget, std::memory_order_relaxed); }
    void jumpTo(float value) {   // gain and target at once: no ramp
        gain.store(value, std::memory_order_relaxed);
        setTarget(value);
    }
    void setGain(float value) { gain.store(value, std::memory_order_relaxed); }
    float currentGain() const { return gain.load(std::memory_order_relaxed); }
    float currentTarget() const { return target.load(std::memory_order_relaxed); }
    bool settled() const { return std::abs(currentGain() - currentTarget()) <= tolerance; }
    // Samples a full ramp from 1 to 0 takes, at most limit.
    std::size_t rampSamples(std::size_t limit) const {
        const double samples = std::ceil(1.0 / static_cast<double>(up.load(std::memory_order_relaxed))) + 1.0;
        return samples < static_cast<double>(limit) ? static_cast<std::size_t>(samples) : limit;
    }

    // The ramp as the audio thread runs it over a stretch of samples: a copy that each channel of a
    // stretch runs from the same start, stored back once the stretch is done.
    struct Ramp {
        float gain, target, step;

        // The value for the next sample: the gain before its step, or the target once there.
        float next() {
            if (std::abs(gain - target) <= tolerance)
                return target;
            const float value = gain;
            gain = std::clamp(gain + step, 0.0f, 1.0f);
            return value;
        }
        bool silent() const { return gain == 0.0f && target == 0.0f; }
    };

    // The thread that runs the ramp.
    Ramp begin() const {
        const float g = gain.load(std::memory_order_relaxed), t = target.load(std::memory_order_relaxed);
        const float u = up.load(std::memory_order_relaxed);
        return { g, t, g > t ? -u : u };
    }
    void end(const Ramp& ramp) { gain.store(ramp.gain, std::memory_order_relaxed); }

private:
    static constexpr float tolerance = 1e-6f;

    AtomicFloat gain, target;
    AtomicFloat up;   // the step's size
};

using ClipFade = BasicClipFade<>;

} // namespace brisel
