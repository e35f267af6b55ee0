// JUCE's Linux message loop, when it waits, dispatches what its waiting poll found instead of polling
// again: every descriptor that became ready is still dispatched once per readiness, also one made ready
// by a callback, and no callback runs for a descriptor with nothing to read.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace {

using namespace std::chrono_literals;

struct Pipe {
    int ends[2] = { -1, -1 };
    Pipe() {
        if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe");
    }
    ~Pipe() {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    int readEnd() const { return ends[0]; }
    void put(char c) const { [[maybe_unused]] auto written = ::write(ends[1], &c, 1); }
};

// What one registered pipe's callback saw: the bytes it read, and the calls that found nothing.
struct Watched {
    std::string read;
    int emptyCalls = 0;

    void drain(int fd) {
        char buffer[64];
        const auto got = ::read(fd, buffer, sizeof buffer);
        if (got > 0)
            read.append(buffer, static_cast<std::size_t>(got));
        else
            ++emptyCalls;
    }
};

TEST(MessageLoop, AWaitingLoopDispatchesEachReadinessOnceAndNothingElse) {
    Pipe first, second;
    Watched seenFirst, seenSecond;
    // The first pipe's third byte makes the second pipe ready from inside a callback.
    juce::LinuxEventLoop::registerFdCallback(first.readEnd(), [&](int fd) {
        seenFirst.drain(fd);
        if (seenFirst.read.size() == 3)
            second.put('x');
    });
    juce::LinuxEventLoop::registerFdCallback(second.readEnd(), [&](int fd) { seenSecond.drain(fd); });

    const std::string toFirst = "abcdef", toSecond = "uvw";
    std::thread writer([&] {
        for (std::size_t i = 0; i < toFirst.size(); ++i) {
            std::this_thread::sleep_for(15ms);
            first.put(toFirst[i]);
            if (i < toSecond.size())
                second.put(toSecond[i]);
        }
    });
    // Should the loop stop dispatching, this ends the test instead of letting it hang.
    std::atomic<bool> finished { false };
    std::thread watchdog([&] {
        for (int i = 0; i < 200 && !finished; ++i)
            std::this_thread::sleep_for(50ms);
        if (!finished) {
            std::fputs("the message loop stopped dispatching ready descriptors\n", stderr);
            std::_Exit(1);
        }
    });

    const auto expectedSecond = toSecond.size() + 1;
    while (seenFirst.read.size() < toFirst.size() || seenSecond.read.size() < expectedSecond)
        juce::dispatchNextMessageOnSystemQueue(false);
    writer.join();
    finished = true;
    watchdog.join();

    juce::LinuxEventLoop::unregisterFdCallback(first.readEnd());
    juce::LinuxEventLoop::unregisterFdCallback(second.readEnd());
    EXPECT_EQ(seenFirst.read, toFirst);
    EXPECT_EQ(seenSecond.read.size(), expectedSecond);
    EXPECT_EQ(seenFirst.emptyCalls, 0);
    EXPECT_EQ(seenSecond.emptyCalls, 0);
}

TEST(MessageLoop, ALoopThatDoesNotWaitStillAnswersWhetherItDispatched) {
    Pipe pipe;
    Watched seen;
    juce::LinuxEventLoop::registerFdCallback(pipe.readEnd(), [&](int fd) { seen.drain(fd); });
    while (juce::dispatchNextMessageOnSystemQueue(true)) {}   // whatever the test runner left queued

    EXPECT_FALSE(juce::dispatchNextMessageOnSystemQueue(true));
    pipe.put('q');
    EXPECT_TRUE(juce::dispatchNextMessageOnSystemQueue(true));
    EXPECT_EQ(seen.read, "q");
    EXPECT_FALSE(juce::dispatchNextMessageOnSystemQueue(true));
    EXPECT_EQ(seen.emptyCalls, 0);
    juce::LinuxEventLoop::unregisterFdCallback(pipe.readEnd());
}

} // namespace
