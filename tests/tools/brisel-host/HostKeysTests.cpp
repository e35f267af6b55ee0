// The host's own shortcuts while the page has the keyboard: the headless host opens the editor in its
// window on a private X server with a window manager, the test clicks into the page and presses keys as
// a user does (XTest), and watches the key events that reach the host's window. Space and backspace
// pressed where the page edits no text arrive there; typed into a text field they stay in the page.

#include "HostProcess.h"
#include "TestDesktop.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

// Xlib defines names (None, Bool) that the headers above must not see.
#include "DesktopUser.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const juce::File instrument { juce::File(BRISEL_INSTRUMENT_BUNDLE).getLinkedTarget() };
const juce::File testInstrument { BRISEL_TEST_INSTRUMENT_BUNDLE };
constexpr auto hostLimit = 60s;

// A key event that some client sent to the watched window (XSendEvent), as the window received it.
struct SentKey {
    bool press;
    KeySym key;
    unsigned int state;
    bool operator==(const SentKey&) const = default;
};

std::ostream& operator<<(std::ostream& out, const SentKey& k) {
    return out << (k.press ? "press " : "release ") << XKeysymToString(k.key) << " state " << k.state;
}

// The test's own connection to the desktop: it finds the host's window, watches the keys sent to it,
// and clicks and types through XTest as a user would.
class Desktop : public brisel::test::DesktopUser {
public:
    explicit Desktop(const std::string& name) : DesktopUser(name) {}

    // The managed window of the process once it is viewable; None before.
    Window windowOf(pid_t pid) {
        const Atom pidAtom = XInternAtom(display(), "_NET_WM_PID", True);
        return pidAtom == None ? None : managedWindow([&](Window window) { return hasPid(window, pidAtom, pid); });
    }

    // A window of the test's own, never shown, that the host's window is made transient for: the host's
    // main window, as a host's plug-in window is transient for its main window.
    Window makeOwnerOf(Window window) {
        const Window owner = XCreateSimpleWindow(display(), DefaultRootWindow(display()), 0, 0, 10, 10, 0, 0, 0);
        XSetTransientForHint(display(), window, owner);
        XSync(display(), False);
        return owner;
    }

    void watch(Window window) {
        watched = window;
        XSelectInput(display(), window, KeyPressMask | KeyReleaseMask);
        XSync(display(), False);
    }

    // The keys sent to the watched window since the last call. Keys typed by the user (XTest) reach the
    // focused window and are not counted.
    std::vector<SentKey> sentKeys() {
        std::vector<SentKey> keys;
        while (XPending(display()) > 0) {
            XEvent event;
            XNextEvent(display(), &event);
            if ((event.type == KeyPress || event.type == KeyRelease) && event.xkey.send_event && event.xkey.window == watched)
                keys.push_back({ event.type == KeyPress, XkbKeycodeToKeysym(display(), static_cast<KeyCode>(event.xkey.keycode), 0, 0),
                                 event.xkey.state });
        }
        return keys;
    }

    // A click into the middle of the window, then each key pressed and let go in turn.
    void clickAndType(Window window, const std::vector<KeySym>& keys) {
        click(window);
        std::this_thread::sleep_for(300ms);   // the click moves the keyboard focus into the page
        type(keys);
    }

private:
    bool hasPid(Window window, Atom pidAtom, pid_t pid) {
        Atom type;
        int format;
        unsigned long items, remaining;
        unsigned char* data = nullptr;
        bool matches = XGetWindowProperty(display(), window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &remaining, &data) == Success
            && data && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
        if (data)
            XFree(data);
        return matches;
    }

    Window watched = None;
};

struct HostRun {
    int exitStatus = -1;
    Json report;
    std::string output;
    std::vector<SentKey> sentKeys;
};

class HostKeys : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dataHome = std::make_unique<juce::TemporaryFile>();
        dataHome->getFile().createDirectory();
        desktop = std::make_unique<brisel::test::TestDesktop>();
    }
    static void TearDownTestSuite() {
        desktop.reset();
        dataHome->getFile().deleteRecursively();
        dataHome.reset();
    }

    // Runs `brisel-host editor` on the bundle; once the host's window shows, `drive` is called again and
    // again with the window until it answers true, while the keys sent to that window are collected.
    static HostRun runEditor(const juce::File& bundle, std::vector<std::string> arguments,
                             const std::function<bool(Desktop&, Window, const std::vector<SentKey>& keysSoFar)>& drive) {
        const auto home = dataHome->getFile().getChildFile(bundle.getFileNameWithoutExtension() + std::to_string(++runs));
        home.createDirectory();
        arguments.insert(arguments.begin(), { BRISEL_HOST_PROGRAM, "editor", bundle.getFullPathName().toStdString() });
        Desktop watcher(desktop->name());
        HostRun run;
        Window window = None;
        bool driving = true;
        auto finished = brisel::test::runHostProcess(
            arguments, { "DISPLAY=" + desktop->name(), "XDG_DATA_HOME=" + home.getFullPathName().toStdString(),
                         "XDG_CACHE_HOME=" + home.getChildFile("cache").getFullPathName().toStdString() },
            hostLimit, [&](pid_t host, const std::string&) {
                if (window == None && (window = watcher.windowOf(host)) != None)
                    watcher.watch(window);
                if (window == None)
                    return;
                const auto keys = watcher.sentKeys();
                run.sentKeys.insert(run.sentKeys.end(), keys.begin(), keys.end());
                if (driving)
                    driving = !drive(watcher, window, run.sentKeys);
            });
        run.exitStatus = finished.exitStatus;
        run.output = std::move(finished.output);
        run.report = std::move(finished.report);
        return run;
    }

    static inline std::unique_ptr<juce::TemporaryFile> dataHome;
    static inline std::unique_ptr<brisel::test::TestDesktop> desktop;
    static inline int runs = 0;
};

TEST_F(HostKeys, SpaceAndBackspacePressedInThePageReachTheHostsWindow) {
    // The page may not listen yet when the window first shows (nor for the first key of a round): the user
    // clicks and types again until the host's window has heard of a whole round.
    const std::vector<SentKey> round = { { true, XK_space, 0 }, { false, XK_space, 0 }, { true, XK_BackSpace, 0 }, { false, XK_BackSpace, 0 } };
    const auto endsWithRound = [&](const std::vector<SentKey>& keys) {
        return keys.size() >= round.size() && std::equal(round.begin(), round.end(), keys.end() - static_cast<std::ptrdiff_t>(round.size()));
    };
    Clock::time_point lastTry {};
    int tries = 0;
    const auto run = runEditor(instrument, { "--seconds", "20" }, [&](Desktop& desktop, Window window, const std::vector<SentKey>& keys) {
        if (endsWithRound(keys))
            return true;
        if (Clock::now() - lastTry < 2s)
            return false;
        lastTry = Clock::now();
        ++tries;
        desktop.clickAndType(window, { XK_space, XK_BackSpace });
        return false;
    });
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_TRUE(endsWithRound(run.sentKeys)) << tries << " tries: " << ::testing::PrintToString(run.sentKeys);
    // Each key pressed in the page arrives once, as a press and a release without modifiers.
    ASSERT_EQ(run.sentKeys.size() % 2, 0u) << ::testing::PrintToString(run.sentKeys);
    EXPECT_LE(run.sentKeys.size(), 4u * static_cast<size_t>(tries));
    for (size_t i = 0; i < run.sentKeys.size(); i += 2) {
        const auto key = run.sentKeys[i].key;
        EXPECT_TRUE(key == XK_space || key == XK_BackSpace) << i;
        EXPECT_EQ(run.sentKeys[i], (SentKey { true, key, 0 })) << i;
        EXPECT_EQ(run.sentKeys[i + 1], (SentKey { false, key, 0 })) << i;
    }
}

// Where the editor's window is transient for another window (a host's plug-in window for its main window),
// the keys go to that one, which reads the host's shortcuts.
TEST_F(HostKeys, SpacePressedInThePageReachesTheWindowTheHostsWindowIsTransientFor) {
    const std::vector<SentKey> round = { { true, XK_space, 0 }, { false, XK_space, 0 } };
    Window owner = None;
    Clock::time_point lastTry {};
    const auto run = runEditor(instrument, { "--seconds", "20" }, [&](Desktop& desktop, Window window, const std::vector<SentKey>& keys) {
        if (owner == None)
            desktop.watch(owner = desktop.makeOwnerOf(window));   // from now on only its keys are collected
        if (keys.size() >= round.size())
            return true;
        if (Clock::now() - lastTry < 2s)
            return false;
        lastTry = Clock::now();
        desktop.clickAndType(window, { XK_space });
        return false;
    });
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    ASSERT_GE(run.sentKeys.size(), round.size()) << ::testing::PrintToString(run.sentKeys);
    EXPECT_EQ(std::vector<SentKey>(run.sentKeys.begin(), run.sentKeys.begin() + 2), round) << ::testing::PrintToString(run.sentKeys);
}

TEST_F(HostKeys, KeysTypedIntoATextFieldStayInThePage) {
    const auto chunk = dataHome->getFile().getChildFile("text-field.json");
    chunk.replaceWithText(Json({ { "appState", { { "probe", { { "textField", true } } } } }, { "graphState", "" } }).dump());
    // The field covers the page in magenta once it is there, and turns cyan once a click gave it the
    // keyboard: only then does the test type, however long the page takes under load.
    bool typed = false;
    Clock::time_point lastClick {};
    const auto run = runEditor(testInstrument, { "--seconds", "20", "--state", chunk.getFullPathName().toStdString() },
                               [&](Desktop& desktop, Window window, const std::vector<SentKey>&) {
                                   const auto colour = desktop.middleColour(window);
                                   if (colour == 0xff00ff && Clock::now() - lastClick > 1s) {
                                       desktop.click(window);
                                       lastClick = Clock::now();
                                   }
                                   if (colour != 0x00ffff)
                                       return false;
                                   desktop.type({ XK_space, XK_a, XK_space, XK_BackSpace, XK_b });
                                   return typed = true;
                               });
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    ASSERT_TRUE(typed) << "the text field never showed";
    EXPECT_EQ(run.report.value(Json::json_pointer("/state/appState/page/typed"), Json()), " ab")
        << run.report.value(Json::json_pointer("/state/appState/page"), Json());
    EXPECT_EQ(run.sentKeys, std::vector<SentKey> {});
}

} // namespace
