// The web view helper started ahead, under a private X server with a window manager, as a user meets it:
// a host that loads the plug-in and never opens an editor starts no helper; the first editor of a host
// process starts its own, and an editor opened later shows its page in the helper that the plug-in
// started after the first one; no helper outlives the host.

#include "ChildProcesses.h"
#include "HostProcess.h"
#include "TestDesktop.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto hostLimit = std::chrono::seconds(40);

// The processes whose windows sit inside another client's window (an embedded view), as their windows
// say (_NET_WM_PID). A helper's window that nobody embeds is a child of the root.
std::set<pid_t> processesOfEmbeddedWindows(Display* display) {
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    std::set<pid_t> found;
    const auto visit = [&](auto&& self, Window window, int depth) -> void {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
            return;
        for (unsigned int i = 0; i < count; ++i) {
            if (depth >= 2) {
                Atom type = None;
                int format = 0;
                unsigned long items = 0, left = 0;
                unsigned char* data = nullptr;
                if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &left, &data) == Success
                    && data != nullptr && items == 1 && format == 32)
                    found.insert(static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)));
                if (data != nullptr)
                    XFree(data);
            }
            self(self, children[i], depth + 1);
        }
        if (children != nullptr)
            XFree(children);
    };
    visit(visit, DefaultRootWindow(display), 0);
    return found;
}

double monotonicMs(Clock::time_point at) {
    return std::chrono::duration<double, std::milli>(at.time_since_epoch()).count();
}

// The host's environment for a run on the desktop, with a home of its own.
std::vector<std::string> hostEnvironment(const brisel::test::TestDesktop& desktop, const juce::File& home) {
    return { "DISPLAY=" + desktop.name(), "XDG_DATA_HOME=" + home.getFullPathName().toStdString(),
             "XDG_CACHE_HOME=" + home.getChildFile("cache").getFullPathName().toStdString() };
}

TEST(EditorNeverOpened, AHostThatOnlyLoadsThePlugInStartsNoHelper) {
    const brisel::test::TestDesktop desktop;
    const juce::TemporaryFile home;
    ASSERT_TRUE(home.getFile().createDirectory());
    std::set<pid_t> helpers;
    const auto run = brisel::test::runHostProcess(
        { BRISEL_HOST_PROGRAM, "editor", BRISEL_TEST_INSTRUMENT_BUNDLE, "--open", "0", "--after", "4" }, hostEnvironment(desktop, home.getFile()),
        hostLimit, [&](pid_t host, const std::string&) {
            for (const pid_t helper : brisel::test::childProcesses(host, "brisel-webview-"))
                helpers.insert(helper);
        });
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_TRUE(helpers.empty()) << helpers.size() << " helpers";
}

TEST(EditorOpenedLater, ShowsItsPageInTheHelperStartedAfterTheFirstEditorAndLeavesNoHelperBehind) {
    const brisel::test::TestDesktop desktop;
    const juce::TemporaryFile home;
    ASSERT_TRUE(home.getFile().createDirectory());
    Display* display = XOpenDisplay(desktop.name().c_str());
    ASSERT_NE(display, nullptr);
    // A window that goes while the tree is walked is passed over.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    for (const char* bundle : { BRISEL_TEST_INSTRUMENT_BUNDLE, BRISEL_TEST_ANALYZER_BUNDLE }) {
        SCOPED_TRACE(bundle);
        std::map<pid_t, Clock::time_point> firstSeen;
        std::map<pid_t, Clock::time_point> firstShown;   // helpers whose view an editor embedded
        const auto run = brisel::test::runHostProcess(
            { BRISEL_HOST_PROGRAM, "editor", bundle, "--before", "2", "--open", "2", "--seconds", "6" }, hostEnvironment(desktop, home.getFile()),
            hostLimit, [&](pid_t host, const std::string&) {
                const auto helpers = brisel::test::childProcesses(host, "brisel-webview-");
                const auto embedded = processesOfEmbeddedWindows(display);
                for (const pid_t helper : helpers) {
                    firstSeen.emplace(helper, Clock::now());
                    if (embedded.contains(helper))
                        firstShown.emplace(helper, Clock::now());
                }
            });
        ASSERT_EQ(run.exitStatus, 0) << run.output;
        EXPECT_EQ(run.report.value("/state/appState/page/loads"_json_pointer, 0), 2) << run.output;
        const auto opened = run.report.value("openedMs", std::vector<double>());
        ASSERT_EQ(opened.size(), 2u) << run.output;
        ASSERT_EQ(firstShown.size(), 2u);
        // In the order they were shown: the first editor's own helper, then the one the second took.
        std::vector<pid_t> shown;
        for (const auto& [helper, at] : firstShown)
            shown.push_back(helper);
        std::sort(shown.begin(), shown.end(), [&](pid_t a, pid_t b) { return firstShown.at(a) < firstShown.at(b); });
        for (const auto& [helper, seen] : firstSeen)
            EXPECT_GT(monotonicMs(seen), opened[0]) << "helper " << helper << " ran before any editor was opened";
        EXPECT_LT(monotonicMs(firstSeen.at(shown[1])), opened[1]) << "the second editor started a helper of its own";

        const auto deadline = Clock::now() + 10s;
        for (const auto& [helper, seen] : firstSeen) {
            while (brisel::test::processExists(helper) && Clock::now() < deadline)
                std::this_thread::sleep_for(20ms);
            EXPECT_FALSE(brisel::test::processExists(helper)) << "helper " << helper << " outlived the host";
        }
    }
    XCloseDisplay(display);
}

// The spare stopped (as a hung one would be) between two openings: the second editor waits for it a
// while, then ends it, shows its page in a helper of its own and says so in the plug-in's log.
TEST(EditorOpenedLater, ShowsItsPageInAHelperOfItsOwnWhenTheSpareDoesNotAnswer) {
    const brisel::test::TestDesktop desktop;
    const juce::TemporaryFile home;
    ASSERT_TRUE(home.getFile().createDirectory());
    std::map<pid_t, Clock::time_point> firstSeen;
    pid_t stopped = 0;
    const auto run = brisel::test::runHostProcess(
        { BRISEL_HOST_PROGRAM, "editor", BRISEL_TEST_INSTRUMENT_BUNDLE, "--open", "2", "--seconds", "8" }, hostEnvironment(desktop, home.getFile()),
        hostLimit, [&](pid_t host, const std::string&) {
            for (const pid_t helper : brisel::test::childProcesses(host, "brisel-webview-"))
                firstSeen.emplace(helper, Clock::now());
            // The second helper is the spare; once it has had time to start, it stops.
            if (stopped == 0 && firstSeen.size() == 2) {
                const auto spare = std::max_element(firstSeen.begin(), firstSeen.end(),
                                                    [](const auto& a, const auto& b) { return a.second < b.second; });
                if (Clock::now() - spare->second > 1500ms && kill(spare->first, SIGSTOP) == 0)
                    stopped = spare->first;
            }
        });
    ASSERT_NE(stopped, 0) << "no spare was seen";
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.report.value("/state/appState/page/loads"_json_pointer, 0), 2) << run.output;
    EXPECT_FALSE(brisel::test::processExists(stopped)) << "the stopped spare was left behind";
    juce::Array<juce::File> logs;
    home.getFile().findChildFiles(logs, juce::File::findFiles, true, "log.txt");
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(logs[0].loadFileAsString().contains("[warning] The spare web view helper did not answer within 2 s")) << run.output;
}

} // namespace
