// JUCE's timer thread posts one message for the timers that are due and then sleeps until the next one is
// due, rather than waking again when the message thread has called them. Every JUCE timer goes through
// it: the cases check that timers keep being called as their periods, starts, stops and long callbacks
// ask, and that one timer costs the thread one wake-up per call.

#include <MessageLoop.h>
#include <ThreadSleeps.h>

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

class CountingTimer : public juce::Timer {
public:
    std::function<void(CountingTimer&)> onCall;
    int calls = 0;

    void timerCallback() override {
        ++calls;
        if (onCall)
            onCall(*this);
    }
};

// How often JUCE's timer thread has gone to sleep so far.
long timerThreadSleeps() {
    return brisel::test::threadSleeps("JUCE Timer");
}

TEST(TimerThread, TimersOfDifferentPeriodsAreAllCalledAgainAndAgain) {
    const int periods[] = { 3, 7, 16, 29, 50 };
    std::vector<std::unique_ptr<CountingTimer>> timers;
    for (const int period : periods) {
        timers.push_back(std::make_unique<CountingTimer>());
        timers.back()->startTimer(period);
    }
    EXPECT_TRUE(brisel::test::pumpUntil([&] { return timers.back()->calls >= 6; }, 20s));
    for (size_t i = 0; i < timers.size(); ++i)
        EXPECT_GE(timers[i]->calls, 6) << "the " << periods[i] << " ms timer";
}

TEST(TimerThread, OneTimerWakesTheThreadOncePerCall) {
    CountingTimer timer;
    timer.startTimer(10);
    ASSERT_TRUE(brisel::test::pumpUntil([&] { return timer.calls >= 3; }, 10s));
    const int callsBefore = timer.calls;
    const long sleepsBefore = timerThreadSleeps();
    ASSERT_TRUE(brisel::test::pumpUntil([&] { return timer.calls >= callsBefore + 100; }, 20s));
    const long sleeps = timerThreadSleeps() - sleepsBefore;
    const int calls = timer.calls - callsBefore;
    timer.stopTimer();
    // Waiting for each call to come back as well would be two sleeps per call.
    EXPECT_LT(static_cast<double>(sleeps) / calls, 1.5) << sleeps << " sleeps for " << calls << " calls";
}

TEST(TimerThread, StartsStopsAndNewPeriodsTakeEffectFromCallbacks) {
    CountingTimer stopsItself, startedByAnother, slowedDown;
    stopsItself.onCall = [&](CountingTimer& self) {
        if (self.calls == 3) {
            self.stopTimer();
            startedByAnother.startTimer(5);
        }
    };
    slowedDown.onCall = [](CountingTimer& self) {
        if (self.calls == 2)
            self.startTimer(60 * 60 * 1000);   // not due again while the test runs
    };
    stopsItself.startTimer(4);
    slowedDown.startTimer(6);
    ASSERT_TRUE(brisel::test::pumpUntil([&] { return startedByAnother.calls >= 10; }, 20s)) << startedByAnother.calls;
    EXPECT_EQ(stopsItself.calls, 3);
    EXPECT_EQ(slowedDown.calls, 2);
    startedByAnother.stopTimer();
}

TEST(TimerThread, AShortTimerStartedWhileTheThreadSleepsForALongOneIsCalledFirst) {
    CountingTimer longOne, shortOne;
    longOne.startTimer(60 * 60 * 1000);
    brisel::test::pumpFor(50ms);   // the thread now sleeps for as long as it may
    shortOne.startTimer(7);
    EXPECT_TRUE(brisel::test::pumpUntil([&] { return shortOne.calls >= 5; }, 10s)) << shortOne.calls;
    EXPECT_EQ(longOne.calls, 0);
}

TEST(TimerThread, ACallbackLongerThanItsPeriodDelaysButNeverLosesTheTimers) {
    CountingTimer slow, other;
    slow.onCall = [](CountingTimer&) { std::this_thread::sleep_for(25ms); };
    slow.startTimer(5);
    other.startTimer(3);
    EXPECT_TRUE(brisel::test::pumpUntil([&] { return slow.calls >= 8 && other.calls >= 8; }, 20s))
        << slow.calls << " and " << other.calls << " calls";
}

} // namespace
