// The editor of an instance that has existed a while, as a user opens it, under a private X server with
// a window manager: its page shows in the web view helper that the plug-in started before the editor
// existed, and no helper outlives the host.

#include "ChildProcesses.h"
#include "HostProcess.h"
#include "TestDesktop.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <chrono>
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

TEST(EditorOpenedLater, ShowsItsPageInTheHelperStartedBeforeItAndLeavesNoHelperBehind) {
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
        std::set<pid_t> showing;   // helpers whose view the editor embedded
        const auto run = brisel::test::runHostProcess(
            { BRISEL_HOST_PROGRAM, "editor", bundle, "--before", "4", "--seconds", "6" },
            { "DISPLAY=" + desktop.name(), "XDG_DATA_HOME=" + home.getFile().getFullPathName().toStdString(),
              "XDG_CACHE_HOME=" + home.getFile().getChildFile("cache").getFullPathName().toStdString() },
            hostLimit, [&](pid_t host, const std::string&) {
                const auto helpers = brisel::test::childProcesses(host, "brisel-webview-");
                const auto embedded = processesOfEmbeddedWindows(display);
                for (const pid_t helper : helpers) {
                    firstSeen.emplace(helper, Clock::now());
                    if (embedded.contains(helper))
                        showing.insert(helper);
                }
            });
        ASSERT_EQ(run.exitStatus, 0) << run.output;
        EXPECT_EQ(run.report.value("/state/appState/page/loads"_json_pointer, 0), 1) << run.output;
        ASSERT_EQ(showing.size(), 1u);
        const double createdMs = run.report.value("editorCreatedMs", 0.0);
        EXPECT_LT(monotonicMs(firstSeen.at(*showing.begin())), createdMs) << "the editor started a helper of its own";
        EXPECT_GE(firstSeen.size(), 2u) << "no spare was started after the editor took one";

        const auto deadline = Clock::now() + 10s;
        for (const auto& [helper, seen] : firstSeen) {
            while (brisel::test::processExists(helper) && Clock::now() < deadline)
                std::this_thread::sleep_for(20ms);
            EXPECT_FALSE(brisel::test::processExists(helper)) << "helper " << helper << " outlived the host";
        }
    }
    XCloseDisplay(display);
}

} // namespace
