// JUCE's timers wait on Linux in a timerfd that the message thread's event loop watches, instead of in a
// thread of their own that wakes to post the message thread a message for the timers that are due. Every
// JUCE timer goes through it: the cases check that timers keep being called as their periods, starts,
// stops and long callbacks ask, from whichever thread they were started, with no timer thread running;
// that short periodic timers keep to a grid of their period on the monotonic clock, so that timers of one
// period ring together, in this copy of JUCE and in any other of the process; and that an alarm left to
// ring by itself falls quiet once nothing waits for it.

#include <MessageLoop.h>
#include <ThreadSleeps.h>

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/timerfd.h>
#include <time.h>

namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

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

// The rounds of the message loop in which each of two 16 ms timers, started 7 ms apart, was called: from
// their second calls on they are due at the same instant, so each round that calls one calls the other.
TEST(TimerThread, TimersOfOnePeriodStartedApartRingTogether) {
    long round = 0;
    std::vector<long> roundsOfFirst, roundsOfSecond;
    CountingTimer first, second;
    first.onCall = [&](CountingTimer&) { roundsOfFirst.push_back(round); };
    second.onCall = [&](CountingTimer&) { roundsOfSecond.push_back(round); };
    first.startTimer(16);
    brisel::test::pumpFor(7ms);
    second.startTimer(16);
    while (roundsOfFirst.size() < 10 || roundsOfSecond.size() < 10) {
        ++round;
        juce::dispatchNextMessageOnSystemQueue(false);   // the timers wake it
    }
    first.stopTimer();
    second.stopTimer();
    // Compared from the later of the two timers' third calls, by when each ring came.
    const long settled = std::max(roundsOfFirst[2], roundsOfSecond[2]);
    const long last = std::min(roundsOfFirst.back(), roundsOfSecond.back());
    auto from = [settled, last](const std::vector<long>& rounds) {
        std::vector<long> later;
        for (const long r : rounds)
            if (r >= settled && r <= last)
                later.push_back(r);
        return later;
    };
    EXPECT_EQ(from(roundsOfFirst), from(roundsOfSecond));
}

std::optional<int> onlyTimerfd() {
    std::optional<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error).string() == "anon_inode:[timerfd]") {
            if (found)
                return std::nullopt;
            found = std::stoi(entry.path().filename().string());
        }
    }
    return found;
}

double monotonicMs() {
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Once called, a timer of each short period is next due on a multiple of that period of the monotonic
// clock (what lets another copy of JUCE ring with it); a long one keeps its own phase.
TEST(TimerThread, AShortTimerOnceCalledIsDueOnAMultipleOfItsPeriod) {
    struct Case { int periodMs; bool onTheGrid; };
    for (const auto [period, onTheGrid] : { Case { 7, true }, Case { 16, true }, Case { 40, true }, Case { 100, true }, Case { 250, false } }) {
        CountingTimer timer;
        timer.startTimer(period);
        ASSERT_TRUE(brisel::test::pumpUntil([&] { return timer.calls >= 2; }, 10s)) << period;
        const auto alarm = onlyTimerfd();
        ASSERT_TRUE(alarm) << "not one timerfd in the process";
        itimerspec left {};
        double before = 0, after = 0;
        do {   // an alarm that rang meanwhile is read again once its timer has been called
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
            before = monotonicMs();
            ASSERT_EQ(timerfd_gettime(*alarm, &left), 0);
            after = monotonicMs();
        } while (left.it_value.tv_sec == 0 && left.it_value.tv_nsec == 0);
        const double due = (before + after) / 2 + static_cast<double>(left.it_value.tv_sec) * 1000.0 + static_cast<double>(left.it_value.tv_nsec) / 1e6;
        const double offGrid = std::remainder(due, period);
        EXPECT_EQ(std::abs(offGrid) < 0.05 + (after - before), onTheGrid) << period << " ms timer due " << offGrid << " ms off its grid";
        timer.stopTimer();
    }
}

// The alarm of a short timer rings again by itself a period later; once that timer is stopped, it rings
// at most once more and is then quiet, whichever moment in the period the stop came.
TEST(TimerThread, TheAlarmOfAStoppedTimerFallsQuiet) {
    for (const auto stopAfter : { 0ms, 5ms, 11ms }) {
        CountingTimer timer;
        timer.startTimer(16);
        ASSERT_TRUE(brisel::test::pumpUntil([&] { return timer.calls >= 3; }, 10s));
        brisel::test::pumpFor(stopAfter);
        timer.stopTimer();
        const int calls = timer.calls;
        brisel::test::pumpFor(60ms);
        EXPECT_EQ(timer.calls, calls);
        const auto alarm = onlyTimerfd();
        ASSERT_TRUE(alarm) << "not one timerfd in the process";
        itimerspec left {};
        ASSERT_EQ(timerfd_gettime(*alarm, &left), 0);
        EXPECT_EQ(left.it_value.tv_sec + left.it_value.tv_nsec + left.it_interval.tv_sec + left.it_interval.tv_nsec, 0)
            << "the alarm still rings " << left.it_value.tv_nsec / 1000 << " µs from now, every "
            << left.it_interval.tv_nsec / 1000 << " µs, after a stop " << stopAfter.count() << " ms into the period";
    }
}

} // namespace
