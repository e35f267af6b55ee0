/*
 * Runs real programs through brisel::startDetached and checks the status handed to the callback,
 * the false result when nothing can be started, and that arguments reach the program without a
 * shell reading them.
 */
#include <plugin-core/webview/DetachedProcess.h>

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <optional>
#include <chrono>
#include <thread>

namespace {

// The status `ended` reports, once it has been called; nothing when it was not within five seconds.
std::optional<int> endedWith(const std::vector<std::string>& argv) {
    // The callback holds its own share, so a program that ends after the wait is over still has
    // somewhere to store its status.
    auto status = std::make_shared<std::atomic<int>>(INT_MIN);
    if (!brisel::startDetached(argv, [status](int s) { status->store(s); }))
        return std::nullopt;
    for (int i = 0; i < 500 && status->load() == INT_MIN; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return status->load() == INT_MIN ? std::nullopt : std::optional<int>(status->load());
}

TEST(DetachedProcess, ReportsHowTheProgramEndedAndPassesArgumentsWithoutAShell) {
    EXPECT_EQ(endedWith({ "sh", "-c", "exit 3" }), 3);
    EXPECT_EQ(endedWith({ "sh", "-c", "kill -9 $$" }), -1);
    EXPECT_FALSE(brisel::startDetached({ "no-such-program-brisel" }));
    EXPECT_FALSE(brisel::startDetached({}));

    juce::TemporaryFile folder;
    folder.getFile().createDirectory();
    const auto planted = folder.getFile().getChildFile("planted");
    // A shell reading this text would run touch and create the planted file.
    const std::string text = "$(touch " + planted.getFullPathName().toStdString() + ")";
    EXPECT_EQ(endedWith({ "test", text, "=", text }), 0);   // one argument each, as given
    EXPECT_FALSE(planted.exists());
    folder.getFile().deleteRecursively();
}

} // namespace
