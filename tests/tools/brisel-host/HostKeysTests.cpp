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

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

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
class Desktop {
public:
    explicit Desktop(const std::string& name) : display(XOpenDisplay(name.c_str()), XCloseDisplay) {
        // Windows come and go while the test walks the tree (the web view's, the window manager's frames):
        // a request on one that has just gone fails, which Xlib's default handler answers by ending the
        // process. Such a window is simply not the one looked for.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        int event, error, major, minor;
        if (!display || !XTestQueryExtension(display.get(), &event, &error, &major, &minor))
            throw std::runtime_error("no X display with XTest at " + name);
    }

    // The managed window of the process once it is viewable; None before.
    Window windowOf(pid_t pid) {
        const Atom managed = XInternAtom(display.get(), "WM_STATE", True);
        const Atom pidAtom = XInternAtom(display.get(), "_NET_WM_PID", True);
        if (managed == None || pidAtom == None)
            return None;
        return findManaged(DefaultRootWindow(display.get()), pid, managed, pidAtom);
    }

    void watch(Window window) {
        watched = window;
        XSelectInput(display.get(), window, KeyPressMask | KeyReleaseMask);
        XSync(display.get(), False);
    }

    // The keys sent to the watched window since the last call. Keys typed by the user (XTest) reach the
    // focused window and are not counted.
    std::vector<SentKey> sentKeys() {
        std::vector<SentKey> keys;
        while (XPending(display.get()) > 0) {
            XEvent event;
            XNextEvent(display.get(), &event);
            if ((event.type == KeyPress || event.type == KeyRelease) && event.xkey.send_event && event.xkey.window == watched)
                keys.push_back({ event.type == KeyPress, XkbKeycodeToKeysym(display.get(), static_cast<KeyCode>(event.xkey.keycode), 0, 0),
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

    void click(Window window) {
        const auto [x, y] = middle(window);
        XTestFakeMotionEvent(display.get(), -1, x, y, CurrentTime);
        XTestFakeButtonEvent(display.get(), 1, True, CurrentTime);
        XTestFakeButtonEvent(display.get(), 1, False, CurrentTime);
        XSync(display.get(), False);
    }

    void type(const std::vector<KeySym>& keys) {
        for (const auto key : keys) {
            const auto code = XKeysymToKeycode(display.get(), key);
            XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
            XTestFakeKeyEvent(display.get(), code, False, CurrentTime);
            XSync(display.get(), False);
            std::this_thread::sleep_for(100ms);
        }
    }

    // The colour on the screen at the middle of the window, as 0xRRGGBB.
    unsigned long middleColour(Window window) {
        const auto [x, y] = middle(window);
        XImage* image = XGetImage(display.get(), DefaultRootWindow(display.get()), x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr)
            return 0;
        const auto pixel = XGetPixel(image, 0, 0) & 0xffffff;
        XDestroyImage(image);
        return pixel;
    }

private:
    std::pair<int, int> middle(Window window) {
        XWindowAttributes attributes {};
        Window child;
        int x = 0, y = 0;
        XGetWindowAttributes(display.get(), window, &attributes);
        XTranslateCoordinates(display.get(), window, DefaultRootWindow(display.get()), attributes.width / 2, attributes.height / 2, &x, &y, &child);
        return { x, y };
    }

    Window findManaged(Window window, pid_t pid, Atom managed, Atom pidAtom) {
        Window root, parent, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display.get(), window, &root, &parent, &children, &count))
            return None;
        Window found = None;
        for (unsigned int i = 0; i < count && found == None; ++i) {
            XWindowAttributes attributes {};
            if (hasPid(children[i], managed, pidAtom, pid) && XGetWindowAttributes(display.get(), children[i], &attributes)
                && attributes.map_state == IsViewable)
                found = children[i];
            else if (!hasProperty(children[i], managed))
                found = findManaged(children[i], pid, managed, pidAtom);
        }
        if (children)
            XFree(children);
        return found;
    }

    bool hasProperty(Window window, Atom property) {
        int count = 0;
        Atom* properties = XListProperties(display.get(), window, &count);
        const bool has = properties && std::find(properties, properties + count, property) != properties + count;
        if (properties)
            XFree(properties);
        return has;
    }

    bool hasPid(Window window, Atom managed, Atom pidAtom, pid_t pid) {
        if (!hasProperty(window, managed))
            return false;
        Atom type;
        int format;
        unsigned long items, remaining;
        unsigned char* data = nullptr;
        bool matches = XGetWindowProperty(display.get(), window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &remaining, &data) == Success
            && data && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
        if (data)
            XFree(data);
        return matches;
    }

    std::unique_ptr<Display, int (*)(Display*)> display;
    Window watched = None;

    Desktop(const Desktop&) = delete;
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
