// The clip nodes' gain ramp, whose speed one thread sets while another runs it.

#include <plugin-core/nodes/ClipFade.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

constexpr int trials = 200000;

TEST(ClipFade, ASpeedChangedOnAnotherThreadAsTheRampIsStoppedNeverTurnsItAwayFromItsTarget) {
    // Trial after trial, the property thread sets "fadeTimeMs" at the moment the audio thread stops a
    // ramp at full level: every stop must reach 0 within the slowest ramp's length, whatever the order.
    brisel::ClipFade fade(1, 1, 0.25f);
    std::atomic<int> go { -1 }, done { -1 };
    std::thread property([&] {
        for (int trial = 0; trial < trials; ++trial) {
            while (go.load(std::memory_order_acquire) != trial) {
            }
            fade.setStep(trial % 2 == 0 ? 0.5f : 0.25f);
            done.store(trial, std::memory_order_release);
        }
    });
    int strayed = 0;
    for (int trial = 0; trial < trials; ++trial) {
        fade.jumpTo(1.0f);
        go.store(trial, std::memory_order_release);
        fade.setTarget(0.0f);
        while (done.load(std::memory_order_acquire) != trial) {
        }
        auto ramp = fade.begin();
        for (int j = 0; j < 8; ++j)
            ramp.next();
        fade.end(ramp);
        strayed += fade.currentGain() != 0.0f;
    }
    property.join();
    EXPECT_EQ(strayed, 0);
}

} // namespace
