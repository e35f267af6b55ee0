// Background jobs on their own threads: a bounded close, jobs left behind safely, the owner reached only
// while it lives.

#include <plugin-core/core/BackgroundJobs.h>

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using brisel::BackgroundJobs;

// Closes on a thread of its own; answers what close answered, or nothing when it did not return within
// a generous bound (so that a close which waits without end fails the test instead of hanging it).
std::optional<bool> closeElsewhere(BackgroundJobs& jobs, std::chrono::milliseconds wait) {
    std::packaged_task<bool()> task([&jobs, wait] { return jobs.close(wait); });
    auto result = task.get_future();
    std::thread closer(std::move(task));
    const bool returned = result.wait_for(30s) == std::future_status::ready;
    if (!returned) {
        closer.detach();
        return std::nullopt;
    }
    closer.join();
    return result.get();
}

TEST(BackgroundJobs, AJobThatOutlastsTheWaitIsAbandonedKeepsWhatItUsesAndCannotReachItsOwner) {
    for (const auto wait : { 0ms, 30ms }) {
        auto jobs = std::make_unique<BackgroundJobs>(2);
        auto line = jobs->lifeline();
        auto used = std::make_shared<std::vector<int>>(4096, 7);
        const std::weak_ptr<std::vector<int>> usedWatch = used;
        std::promise<void> started, release;
        std::promise<bool> reachedOwner;
        auto released = release.get_future().share();
        // Ignores the stop flag and blocks: as a read on a device that never answers would.
        jobs->add([used, released, line, &started, &reachedOwner] {
            started.set_value();
            released.wait();
            (*used)[4095] += 1;
            reachedOwner.set_value(line->whileOwnerLives([] {}));
        });
        started.get_future().wait();

        const auto closed = closeElsewhere(*jobs, wait);
        if (!closed) {
            release.set_value();
            FAIL() << "close did not return while a job was blocked";
        }
        EXPECT_FALSE(*closed);
        EXPECT_TRUE(line->stop().load());
        jobs.reset();
        used.reset();
        EXPECT_FALSE(usedWatch.expired()) << "the abandoned job must keep what it captured";

        release.set_value();
        EXPECT_FALSE(reachedOwner.get_future().get()) << "an abandoned job must not reach its owner";
        // Its captures go once it ends, on its own thread.
        for (int i = 0; i < 3000 && !usedWatch.expired(); ++i)
            std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(usedWatch.expired());
    }
}

TEST(BackgroundJobs, CloseWaitsForJobsThatStopDropsQueuedOnesAndTakesNoMore) {
    for (const int threads : { 1, 3 }) {
        BackgroundJobs jobs(threads);
        auto line = jobs.lifeline();
        std::atomic<int> running { 0 }, ended { 0 }, later { 0 };
        // As many jobs as threads, each working until it is told to stop, then one queued behind them.
        for (int i = 0; i < threads; ++i)
            jobs.add([&, line] {
                ++running;
                while (!line->stop().load())
                    std::this_thread::sleep_for(1ms);
                ++ended;
            });
        while (running.load() < threads)
            std::this_thread::sleep_for(1ms);
        jobs.add([&] { ++later; });

        const auto closed = closeElsewhere(jobs, 20s);
        ASSERT_TRUE(closed.has_value());
        EXPECT_TRUE(*closed) << threads;
        EXPECT_EQ(ended.load(), threads);
        jobs.add([&] { ++later; });
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(later.load(), 0) << "neither the queued job nor one added after closing runs";
    }
}

TEST(BackgroundJobs, ClosingWaitsForWorkAtTheOwnerInProgressAndStartsNoNewOne) {
    BackgroundJobs jobs(2);
    auto line = jobs.lifeline();
    std::promise<void> inside, release;
    auto released = release.get_future().share();
    std::atomic<bool> ownerWorkDone { false }, secondRan { false };
    std::atomic<bool> closeReturned { false };
    jobs.add([&, line, released] {
        line->whileOwnerLives([&] {
            inside.set_value();
            released.wait();
            ownerWorkDone = true;
        });
        secondRan = line->whileOwnerLives([] {});
    });
    inside.get_future().wait();

    std::thread closer([&] {
        jobs.close(20s);
        closeReturned = true;
    });
    while (!line->stop().load())
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(closeReturned.load()) << "close must wait while the job works at the owner";
    release.set_value();
    closer.join();
    EXPECT_TRUE(ownerWorkDone.load());
    EXPECT_FALSE(secondRan.load());
}

} // namespace
