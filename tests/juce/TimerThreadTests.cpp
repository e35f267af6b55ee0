// JUCE's timers wait on Linux in a timerfd that the message thread's event loop watches, instead of in a
// thread of their own that wakes to post the message thread a message for the timers that are due. Every
// JUCE timer goes through it: the cases check that timers keep being called as their periods, starts,
// stops and long callbacks ask, from whichever thread they were started, with no timer thread running.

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

TEST(TimerThread, TimersRunWithoutAThreadOfTheirOwn) {
    CountingTimer timer;
    timer.startTimer(10);
    ASSERT_TRUE(brisel::test::pumpUntil([&] { return timer.calls >= 5; }, 10s));
    EXPECT_EQ(brisel::test::threadsNamed("JUCE Timer"), 0);   // the thread JUCE would otherwise start
    timer.stopTimer();
}

TEST(TimerThread, ATimerStartedOnAnotherThreadIsCalledOnTheMessageThread) {
    CountingTimer timer;
    bool onMessageThread = true;
    timer.onCall = [&](CountingTimer&) { onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread(); };
    std::thread([&] { timer.startTimer(5); }).join();
    EXPECT_TRUE(brisel::test::pumpUntil([&] { return timer.calls >= 5; }, 10s)) << timer.calls;
    EXPECT_TRUE(onMessageThread);
    timer.stopTimer();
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

TEST(TimerThread, AShortTimerStartedWhileALongOneIsAwaitedIsCalledFirst) {
    CountingTimer longOne, shortOne;
    longOne.startTimer(60 * 60 * 1000);
    brisel::test::pumpFor(50ms);   // the alarm is now set for as long as it may be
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
