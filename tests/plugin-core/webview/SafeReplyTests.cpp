#include <plugin-core/webview/SafeCallAsync.h>
#include <plugin-core/webview/WebView.h>

#include <MessageLoop.h>
#include <TestWebView.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;

struct Reply {
    std::vector<std::pair<std::string, std::string>> answers;   // (value as JSON-ish text, error)
    std::function<void(choc::value::Value, std::string)> make() {
        return [this](choc::value::Value value, std::string error) {
            answers.emplace_back(value.isVoid() ? "void" : std::to_string(value.getInt64()), error);
        };
    }
};

struct LiveView {
    brisel::WebView wrapper { { L"", "n", "v" } };
    LiveView() { wrapper.create(); }
};

TEST(SafeWebViewCallback, AnswersOnceAndOnlyTheFirstReplyCounts) {
    LiveView live;
    Reply reply;
    auto callback = live.wrapper.makeSafeWebViewCallback(reply.make());
    callback.replySuccess(choc::value::Value(1));
    callback.replyError("late");
    ASSERT_EQ(reply.answers.size(), 1u);
    EXPECT_EQ(reply.answers[0], std::make_pair(std::string("1"), std::string()));

    auto second = live.wrapper.makeSafeWebViewCallback(reply.make());
    second.replyError("");   // an empty error text is success with a void value
    EXPECT_EQ(reply.answers[1], std::make_pair(std::string("void"), std::string()));
}

TEST(SafeWebViewCallback, AsyncReplyArrivesOnTheMessageThreadOnce) {
    LiveView live;
    Reply reply;
    auto callback = live.wrapper.makeSafeWebViewCallback(reply.make());
    std::thread worker([&] {
        callback.replySuccessAsync(choc::value::Value(7));
        callback.replyErrorAsync("ignored");
    });
    worker.join();
    EXPECT_TRUE(reply.answers.empty());
    ASSERT_TRUE(brisel::test::pumpUntil([&] { return !reply.answers.empty(); }));
    brisel::test::pumpFor(20ms);
    EXPECT_EQ(reply.answers.size(), 1u);
}

TEST(SafeWebViewCallback, RepliesWithoutTheirViewAreDropped) {
    Reply reply;
    brisel::WebView wrapper({ L"", "n", "v" });
    auto before = wrapper.makeSafeWebViewCallback(reply.make());   // no view yet: empty watcher
    before.replySuccess(choc::value::Value(1));

    wrapper.create();
    auto callback = wrapper.makeSafeWebViewCallback(reply.make());
    auto asyncCallback = wrapper.makeSafeWebViewCallback(reply.make());
    asyncCallback.replySuccessAsync(choc::value::Value(3));
    wrapper.destroy();
    wrapper.create();   // a new view is another view
    callback.replySuccess(choc::value::Value(2));
    brisel::test::pumpFor(20ms);
    EXPECT_TRUE(reply.answers.empty());
}

TEST(SafeCallAsync, RunsNowOnTheMessageThreadAndSkipsPostsOfAGoneOwner) {
    int calls = 0;
    {
        brisel::SafeCallAsync poster;
        EXPECT_TRUE(poster.callAsyncIfNecessary([&] { ++calls; }));
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(poster.callAsync([&] { ++calls; }));
        EXPECT_EQ(calls, 1);
    }
    brisel::test::pumpFor(20ms);
    EXPECT_EQ(calls, 1);

    brisel::SafeCallAsync poster;
    std::thread worker([&] { poster.callAsyncIfNecessary([&] { ++calls; }); });
    worker.join();
    EXPECT_TRUE(brisel::test::pumpUntil([&] { return calls == 2; }));
}

} // namespace
