// The host may build, restore and destroy the processor on a thread of its own while JUCE's message
// thread runs: here the test thread pumps the message queue and a second thread plays the host.

#include "ProcessorFixture.h"

#include <MessageLoop.h>
#include <PluginLogCapture.h>
#include <TestWebView.h>

#include <gtest/gtest.h>

#include <plugin-core/core/Log.h>


#include <algorithm>
#include <future>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using brisel::IntegrationAudioProcessor;
using brisel::test::makeConfiguration;
using brisel::test::pumpUntil;

struct HostThread {
    std::atomic<bool> finished { false };
    std::thread thread;
    explicit HostThread(std::function<void()> work)
        : thread([this, work = std::move(work)] {
              work();
              finished = true;
          }) {}
    ~HostThread() { thread.join(); }
    bool waitWhilePumping() { return pumpUntil([this] { return finished.load(); }, 20s); }
};

TEST(ProcessorThreads, HostThreadLifecycleWhileTheMessageThreadRunsTimers) {
    juce::TemporaryFile folder;
    auto bus = std::make_shared<brisel::EventBus>();
    brisel::test::ScriptTap tap(*bus);

    for (int round = 0; round < 5; ++round) {
        std::unique_ptr<IntegrationAudioProcessor> processor;
        HostThread create([&] {
            processor = std::make_unique<IntegrationAudioProcessor>(makeConfiguration(folder.getFile(), bus));
            const std::string chunk = R"({"appState":{"round":1},"graphState":""})";
            processor->setStateInformation(chunk.data(), static_cast<int>(chunk.size()));
        });
        ASSERT_TRUE(create.waitWhilePumping());
        brisel::test::pumpFor(40ms);   // timers tick on this thread meanwhile

        HostThread destroy([&] { processor.reset(); });
        ASSERT_TRUE(destroy.waitWhilePumping());
    }
    // Each restore's state reached the bus on the message thread.
    EXPECT_EQ(tap.scripts.size(), 5u);
    folder.getFile().deleteRecursively();
}

TEST(ProcessorThreads, DestructionUnderTheMessageManagerLockDoesNotWait) {
    juce::TemporaryFile folder;
    std::unique_ptr<IntegrationAudioProcessor> processor;
    HostThread create([&] { processor = std::make_unique<IntegrationAudioProcessor>(makeConfiguration(folder.getFile(), std::make_shared<brisel::EventBus>())); });
    ASSERT_TRUE(create.waitWhilePumping());

    const auto start = std::chrono::steady_clock::now();
    HostThread destroy([&] {
        const juce::MessageManagerLock lock;   // what JUCE's Linux wrapper holds when it releases a processor
        processor.reset();
    });
    ASSERT_TRUE(destroy.waitWhilePumping());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    folder.getFile().deleteRecursively();
}

using LogCapture = brisel::test::PluginLogCapture;

TEST(ProcessorThreads, BackgroundJobsReportExceptionsAndDestructionWaitsForRunningOnes) {
    juce::TemporaryFile folder;
    auto processor = std::make_unique<IntegrationAudioProcessor>(makeConfiguration(folder.getFile(), std::make_shared<brisel::EventBus>()));
    const LogCapture log;
    std::atomic<bool> started { false }, finished { false }, afterThrow { false };
    std::atomic<int> thrown { 0 };
    processor->runOnBackgroundThread([&] {
        ++thrown;
        throw std::runtime_error("job failed");
    });
    processor->runOnBackgroundThread([&] {
        ++thrown;
        throw 42;
    });
    processor->runOnBackgroundThread([&] { afterThrow = true; });
    // The pool goes on after the failing jobs.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!(afterThrow && thrown == 2) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(afterThrow);
    EXPECT_EQ(thrown, 2);

    processor->runOnBackgroundThread([&] {
        started = true;
        std::this_thread::sleep_for(300ms);
        finished = true;
    });
    while (!started)
        std::this_thread::sleep_for(1ms);
    processor.reset();
    EXPECT_TRUE(finished);
    // Each failure was logged as an error.
    EXPECT_NE(log.lines().find("[error] Background job failed: job failed\n"), std::string::npos) << log.lines();
    EXPECT_NE(log.lines().find("[error] Background job failed with an unknown exception\n"), std::string::npos) << log.lines();
    folder.getFile().deleteRecursively();
}

// The auth jobs run one at a time, in order: a job that throws, whatever it throws, leaves the queue to
// the next one.
TEST(ProcessorThreads, AuthJobsGoOnAfterAJobThatThrowsAnything) {
    juce::TemporaryFile folder;
    auto processor = std::make_unique<IntegrationAudioProcessor>(makeConfiguration(folder.getFile(), std::make_shared<brisel::EventBus>()));
    const LogCapture log;
    std::vector<int> ran;   // written by one job at a time
    std::promise<void> last;
    processor->runAuthJob([&] {
        ran.push_back(1);
        throw 42;
    });
    processor->runAuthJob([&] {
        ran.push_back(2);
        throw std::runtime_error("token job failed");
    });
    processor->runAuthJob([&] {
        ran.push_back(3);
        last.set_value();
    });
    ASSERT_EQ(last.get_future().wait_for(10s), std::future_status::ready);
    processor.reset();
    EXPECT_EQ(ran, (std::vector<int> { 1, 2, 3 }));
    EXPECT_NE(log.lines().find("[error] Background job failed with an unknown exception\n"), std::string::npos) << log.lines();
    EXPECT_NE(log.lines().find("[error] Background job failed: token job failed\n"), std::string::npos) << log.lines();
    folder.getFile().deleteRecursively();
}

// A job blocked where no stop flag reaches it cannot hang the host that destroys the processor: after
// the shutdown wait it is left to end on its own, and from then on it cannot reach the processor.
TEST(ProcessorThreads, DestructionAbandonsAJobThatOutlastsTheShutdownWait) {
    juce::TemporaryFile folder;
    auto configuration = makeConfiguration(folder.getFile(), std::make_shared<brisel::EventBus>());
    configuration.shutdownWait = 50ms;
    auto processor = std::make_unique<IntegrationAudioProcessor>(std::move(configuration));
    const LogCapture log;
    std::promise<void> started, release;
    std::promise<bool> reachedProcessor;
    auto released = release.get_future().share();
    auto& host = *processor;
    processor->runOnBackgroundThread([&, released, line = processor->lifeline()] {
        started.set_value();
        released.wait();
        reachedProcessor.set_value(line->whileOwnerLives([&] { host.getSampleRate(); }));
    });
    started.get_future().wait();

    HostThread destroy([&] { processor.reset(); });
    const bool destroyed = destroy.waitWhilePumping();
    release.set_value();
    ASSERT_TRUE(destroyed);
    EXPECT_FALSE(reachedProcessor.get_future().get());
    EXPECT_NE(log.lines().find("[warning] 1 background job did not end within 0.05 s of closing; left to end on its own\n"), std::string::npos)
        << log.lines();
    folder.getFile().deleteRecursively();
}

TEST(ProcessorThreads, RepliesAndPostsAfterTheOwnerIsGoneAreDropped) {
    juce::TemporaryFile folder;
    auto processor = std::make_unique<IntegrationAudioProcessor>(makeConfiguration(folder.getFile(), std::make_shared<brisel::EventBus>()));
    choc::ui::WebView* view = nullptr;
    auto disconnect = processor->listenToWebViewReady([&](choc::ui::WebView& v) { view = &v; });
    processor->createWebViewIfNeeded();
    ASSERT_NE(view, nullptr);

    int replies = 0, posts = 0;
    auto callback = processor->makeSafeWebViewCallback([&](choc::value::Value, std::string) { ++replies; });
    std::thread worker([&] {
        processor->callAsync([&] { ++posts; });
        callback.replySuccessAsync(choc::value::Value(1));
    });
    worker.join();
    disconnect();
    processor.reset();   // the view and the poster are gone before the queue runs
    brisel::test::pumpFor(50ms);
    EXPECT_EQ(replies, 0);
    EXPECT_EQ(posts, 0);
    folder.getFile().deleteRecursively();
}

} // namespace
