#include "service-core/common/Process.h"

#include "../support/Async.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>

namespace service_core {
namespace {

void expect_no_unreaped_children() {
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(RunCaptured, CollectsBothOutputsAndTheExitCodeWithoutAShell) {
    const auto run = run_captured("sh", { "-c", "printf 'out %s' \"$1\"; printf err >&2; exit 3", "sh", "$(x) ;" });
    ASSERT_TRUE(run.has_value()) << run.error().message;
    EXPECT_EQ(run->standard_output, "out $(x) ;");
    EXPECT_EQ(run->standard_error, "err");
    EXPECT_EQ(run->exit_code, 3);
    expect_no_unreaped_children();
}

TEST(RunCaptured, ReadsLargeOutputsWhileTheChildRuns) {
    const auto run = run_captured("sh", { "-c", "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2" });
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->standard_output.size(), 3000000u);
    EXPECT_EQ(run->standard_error.size(), 3000000u);
}

TEST(RunCaptured, ReportsSignalsAsMinusOneAndMissingProgramsAsOsErrors) {
    const auto killed = run_captured("sh", { "-c", "kill -9 $$" });
    ASSERT_TRUE(killed.has_value());
    EXPECT_EQ(killed->exit_code, -1);
    const auto missing = run_captured("no-such-tool-anywhere", {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

TEST(RunCaptured, CancellingTheOperationKillsAndReapsTheChild) {
    BlockingPool pool(1);
    const auto started = std::chrono::steady_clock::now();
    const auto run = testing::run_cancelled_after(run_captured(pool, "sleep", { "30" }), std::chrono::milliseconds(100));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().message, operation_cancelled);
    expect_no_unreaped_children();
}

TEST(RunBlocking, AThrowingJobGivesBackgroundTaskFailed) {
    BlockingPool pool(1);
    const auto result = testing::run_async(run_blocking(pool, [](std::stop_token) -> Expected<int> {
        throw std::runtime_error("boom");
    }));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, background_task_failed);
}

} // namespace
} // namespace service_core
