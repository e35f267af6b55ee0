// Many instances of a bundle in one host process, on a private X server with a window manager, each
// opening and closing its editor in cycles, as a user works through a project: the host survives every
// cycle and no helper outlives it. Memory that the host frees is overwritten at once (glibc's tunables),
// so that code which reads an object after its deletion crashes here instead of finding it intact.

#include "ChildProcesses.h"
#include "HostProcess.h"
#include "TestDesktop.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* instances = "20";
constexpr const char* openings = "3";
constexpr const char* openingSeconds = "8";
constexpr auto hostLimit = std::chrono::seconds(150);
// Every free fills the memory with a pattern at once: a freed object read again holds no valid pointer.
constexpr const char* freedMemoryOverwritten = "GLIBC_TUNABLES=glibc.malloc.tcache_count=0:glibc.malloc.perturb=165";

TEST(ManyEditors, TwentyInstancesOpenAndCloseTheirEditorsInCyclesAndTheHostSurvives) {
    const brisel::test::TestDesktop desktop;
    const juce::TemporaryFile home;
    ASSERT_TRUE(home.getFile().createDirectory());
    std::set<pid_t> helpers;
    const auto run = brisel::test::runHostProcess(
        { BRISEL_HOST_PROGRAM, "editor", BRISEL_INSTRUMENT_BUNDLE, "--instances", instances, "--open", openings, "--seconds", openingSeconds },
        { "DISPLAY=" + desktop.name(), "XDG_DATA_HOME=" + home.getFile().getFullPathName().toStdString(),
          "XDG_CACHE_HOME=" + home.getFile().getChildFile("cache").getFullPathName().toStdString(), freedMemoryOverwritten },
        hostLimit, [&](pid_t host, const std::string&) {
            for (const pid_t helper : brisel::test::childProcesses(host, "brisel-webview-"))
                helpers.insert(helper);
        });
    // 128 + the signal's number when a signal ended it (a crash: 139).
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.report.value("openings", 0), 3) << run.output;
    // Each instance's editor had a helper of its own in each opening, or the spare.
    EXPECT_GE(helpers.size(), 20u * 3);

    const auto deadline = Clock::now() + 10s;
    for (const pid_t helper : helpers) {
        while (brisel::test::processExists(helper) && Clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(brisel::test::processExists(helper)) << "helper " << helper << " outlived the host";
    }
}

} // namespace
