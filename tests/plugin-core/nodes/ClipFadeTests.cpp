// The clip nodes' gain ramp, whose speed one thread sets while another runs it and sets its target. The
// fade is built on an atomic that can stop the property thread between any two of its operations, so
// that every interleaving of a setter with the audio thread's change is tried, each on demand.

#include <plugin-core/nodes/ClipFade.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// Stops the thread it is installed on before its operation number `pauseAt` on any PausingFloat,
// until resumed; counts the operations.
class Pause {
public:
    explicit Pause(int pauseAt) : pauseAt(pauseAt) {}

    void beforeOperation() {
        std::unique_lock lock(mutex);
        if (done++ != pauseAt)
            return;
        paused = true;
        changed.notify_all();
        changed.wait(lock, [&] { return resumed; });
    }
    // The thread has done all it had to.
    void finish() {
        std::lock_guard lock(mutex);
        finished = true;
        changed.notify_all();
    }
    // Waits until the thread has stopped, or has finished without reaching the pause.
    void awaitPauseOrFinish() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return paused || finished; });
    }
    void resume() {
        std::lock_guard lock(mutex);
        resumed = true;
        changed.notify_all();
    }
    bool reached() {
        std::lock_guard lock(mutex);
        return paused;
    }
    int operations() {
        std::lock_guard lock(mutex);
        return done;
    }

    static thread_local Pause* current;

private:
    const int pauseAt;
    int done = 0;
    bool paused = false, resumed = false, finished = false;
    std::mutex mutex;
    std::condition_variable changed;
};

thread_local Pause* Pause::current = nullptr;

class PausingFloat {
public:
    PausingFloat(float value) : value(value) {}
    float load(std::memory_order order) const {
        if (Pause::current)
            Pause::current->beforeOperation();
        return value.load(order);
    }
    void store(float v, std::memory_order order) {
        if (Pause::current)
            Pause::current->beforeOperation();
        value.store(v, order);
    }

private:
    std::atomic<float> value;
};

using Fade = brisel::BasicClipFade<PausingFloat>;

// The gain after the audio thread ran the ramp for a block twice as long as the slowest ramp.
float gainAfterABlock(Fade& fade) {
    auto ramp = fade.begin();
    for (int j = 0; j < 8; ++j)
        ramp.next();
    fade.end(ramp);
    return fade.currentGain();
}

TEST(ClipFade, ASpeedSetOnAnotherThreadAtAnyPointOfAStopOrStartNeverTurnsTheRampAwayFromItsTarget) {
    // The property thread sets "fadeTimeMs" (a step of 0.25 or 0.5) while the audio thread stops a ramp
    // held at full level or starts one held at silence; the property thread is stopped before each of
    // its operations in turn, the audio thread's change is made there, and the property thread goes on.
    struct Case {
        const char* change;
        float from, to;
    };
    const Case cases[] = { { "a stop", 1, 0 }, { "a start", 0, 1 } };
    for (const auto& c : cases) {
        for (const float step : { 0.25f, 0.5f }) {
            bool pastTheLast = false;
            for (int pauseAt = 0; !pastTheLast; ++pauseAt) {
                Fade fade(c.from, c.from, 0.5f);
                Pause pause(pauseAt);
                std::thread property([&] {
                    Pause::current = &pause;
                    fade.setStep(step);
                    Pause::current = nullptr;
                    pause.finish();
                });
                pause.awaitPauseOrFinish();
                pastTheLast = !pause.reached();
                fade.setTarget(c.to);
                pause.resume();
                property.join();
                EXPECT_EQ(gainAfterABlock(fade), c.to) << c.change << " made before the property thread's operation " << pauseAt
                                                       << " of " << pause.operations() << ", step " << step;
            }
        }
    }
}

} // namespace
