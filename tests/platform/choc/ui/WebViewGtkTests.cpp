// The Linux view with its real helper process on a private Xvfb display. One view serves the cases that
// only look at pages; the cases about the helper's life make views of their own.

#include "ChildProcesses.h"
#include "PrivateViewEnvironment.h"
#include "TestDesktop.h"
#include "ThreadSleeps.h"
#include "XvfbDisplay.h"

#include <choc/ui/WebView.h>
#include <choc/value/Json.h>

#include <MessageLoop.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace value = choc::value;
using brisel::test::childProcesses;
using brisel::test::processExists;
using choc::ui::WebView;
using namespace std::chrono_literals;

constexpr const char* schemeURI = "brisel-plugin://host.test";
constexpr auto patience = 15s;

const char* const indexPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><script>
window.boundAtFirstScript = typeof window.__report__;
window.addEventListener("message", (event) => __report__("framed", String(event.data)));
</script></head>
<body><script>__report__("loaded", location.href, window.boundAtFirstScript);</script></body></html>
)";

// An xdg-open that writes down what it was asked to open, and the environment it was started with,
// instead of opening it.
using DisplayEnvironment = brisel::test::PrivateViewEnvironment;
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment({
    { "xdg-open",
      [](const fs::path& folder) {
          return "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"" + (folder / "opened").string() + "\"\nenv > \""
                 + (folder / "opened-environment").string() + "\"\n";
      } },
}));

std::string textOf(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string openedAddresses() {
    return textOf(DisplayEnvironment::folder / "opened");
}

// The helpers that this test process has started and not yet reaped.
std::vector<pid_t> helperProcesses() {
    return childProcesses(getpid(), "brisel-webview-");
}

std::vector<pid_t> helpersStartedSince(const std::vector<pid_t>& before) {
    auto now = helperProcesses();
    std::erase_if(now, [&](pid_t pid) { return std::find(before.begin(), before.end(), pid) != before.end(); });
    return now;
}

constexpr const char* pageProcessName = "WebKitWebProces";
constexpr const char* networkProcessName = "WebKitNetworkPr";
constexpr const char* helperThreadName = "brisel-webview-";   // the helper's main thread, as /proc cuts it

// Each helper is a client of the display, often its only one: one that starts right after the previous
// one ended must be let in.
TEST(PrivateDisplay, LetsInAClientThatConnectsRightAfterTheLastOneLeft) {
    for (int client = 0; client < 200; ++client) {
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr) << "client " << client;
        XCloseDisplay(display);
    }
}

// One view, as the plug-in makes it, with the page functions the cases call.
struct Page {
    std::unique_ptr<WebView> view;
    std::map<std::string, std::string> resources { { "/", indexPage }, { "/second", indexPage }, { "/files/a b.txt", "text A B" } };
    std::vector<std::string> fetched;
    std::vector<value::Value> reports;   // the arguments of each __report__ call
    std::vector<WebView::ReplyFn> laterReplies;
    int readyCalls = 0;
    int handleCalls = 0;
    std::vector<std::string> goneReasons;
    std::pair<std::string, std::function<void()>> heldResource;   // run just before that path is served

    explicit Page(std::string helper = BRISEL_WEBVIEW_HELPER, std::string background = {}) {
        WebView::Options options;
        options.customSchemeURI = schemeURI;
        options.customUserAgent = "BriselTest/1.0";
        options.transparentBackground = background.empty();
        options.backgroundColour = std::move(background);
        options.webviewDataFolder = (DisplayEnvironment::folder / "data").string();
        options.helperExecutable = std::move(helper);
        options.fetchResource = [this](const std::string& path) -> std::optional<WebView::Resource> {
            fetched.push_back(path);
            if (heldResource.first == path)
                heldResource.second();
            const auto found = resources.find(path);
            if (found == resources.end())
                return std::nullopt;
            return WebView::Resource { { found->second.begin(), found->second.end() }, path == "/files/a b.txt" ? "text/plain" : "text/html" };
        };
        options.webviewIsReady = [this](WebView& ready) { bindFunctions(ready); };
        options.viewHandleAvailable = [this](WebView&) { ++handleCalls; };
        options.nativeViewGone = [this](WebView&, const std::string& reason) { goneReasons.push_back(reason); };
        view = std::make_unique<WebView>(std::move(options));
    }

    void bindFunctions(WebView& ready) {
        ++readyCalls;
        ready.bind("__report__", [this](const value::ValueView& args, WebView::ReplyFn reply) {
            reports.push_back(args);
            reply({}, "");
        });
        ready.bind("__echo__", [](const value::ValueView& args, WebView::ReplyFn reply) { reply(args, ""); });
        ready.bind("__fail__", [](const value::ValueView&, WebView::ReplyFn) -> void { throw std::runtime_error("failed \"on purpose\""); });
        ready.bind("__later__", [this](const value::ValueView&, WebView::ReplyFn reply) { laterReplies.push_back(std::move(reply)); });
        // Run before the first page exists: it reaches no page.
        ready.evaluateJavascript("__report__('from-ready')");
    }

    // The arguments of the first report with this tag (removed), or a void value when none comes in time
    // or the view has gone.
    value::Value takeReport(const std::string& tag, std::chrono::milliseconds limit = patience) {
        value::Value found;
        brisel::test::pumpUntil(
            [&] {
                if (!goneReasons.empty())
                    return true;
                for (auto it = reports.begin(); it != reports.end(); ++it)
                    if (it->size() > 0 && (*it)[size_t { 0 }].isString() && (*it)[size_t { 0 }].getString() == tag) {
                        found = *it;
                        reports.erase(it);
                        return true;
                    }
                return false;
            },
            limit);
        return found;
    }

    std::string reportText(const std::string& tag) {
        const auto report = takeReport(tag);
        return report.isVoid() ? "(no report" + goneText() + ")" : choc::json::toString(report);
    }

    ::testing::AssertionResult loads() {
        if (takeReport("loaded").isVoid())
            return ::testing::AssertionFailure() << "the first page never loaded" << goneText();
        return ::testing::AssertionSuccess();
    }

    std::string goneText() const { return goneReasons.empty() ? std::string() : "; the view is gone: " + goneReasons.front(); }
};

class NativeWebView : public ::testing::Test {
protected:
    static void SetUpTestSuite() { page = new Page; }
    static void TearDownTestSuite() {
        delete page;
        page = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(page->view->loadedOK());
        if (!loaded) {
            const auto result = page->loads();
            loaded = result;
            ASSERT_TRUE(result);
        }
    }

    static Page* page;
    static bool loaded;
};

Page* NativeWebView::page = nullptr;
bool NativeWebView::loaded = false;

TEST_F(NativeWebView, TheFirstPageComesFromTheResourceCallbackWithTheFunctionsAlreadyBound) {
    EXPECT_EQ(page->readyCalls, 1);
    EXPECT_EQ(page->fetched.front(), "/");
    ASSERT_TRUE(brisel::test::pumpUntil([] { return page->view->getViewHandle() != nullptr; }, patience));
    EXPECT_EQ(page->handleCalls, 1);
    page->view->evaluateJavascript("__report__('first', location.href, boundAtFirstScript, navigator.userAgent)");
    EXPECT_EQ(page->reportText("first"), R"(["first","brisel-plugin://host.test/","function","BriselTest/1.0"])");
    EXPECT_TRUE(page->takeReport("from-ready", 200ms).isVoid());
}

TEST_F(NativeWebView, PageCallsAreAnsweredThroughTheirPromises) {
    page->view->evaluateJavascript(R"(
        __echo__(1, "two \"quoted\"\n", { three: [3.5, true, null] }, 12345678901234567890n)
            .then((v) => __report__("echo", JSON.stringify(v)));
        __fail__().catch((e) => __report__("fail", e));
        __later__("x").then((v) => __report__("later", v));
        __report__("pending", Object.keys(window._fnBindings).length);)");
    EXPECT_EQ(page->reportText("echo"), R"(["echo","[1,\"two \\\"quoted\\\"\\n\",{\"three\":[3.5,true,null]},\"12345678901234567890\"]"])");
    EXPECT_EQ(page->reportText("fail"), R"(["fail","failed \"on purpose\""])");
    ASSERT_TRUE(brisel::test::pumpUntil([] { return !page->laterReplies.empty(); }, patience));
    page->laterReplies.front()(value::Value("answered later"), "");
    page->laterReplies.clear();
    EXPECT_EQ(page->reportText("later"), R"(["later","answered later"])");
    page->view->evaluateJavascript("__report__('left', Object.keys(window._fnBindings).filter((k) => k !== 'messageID').length)");
    EXPECT_EQ(page->reportText("left"), R"(["left",0])");
}

TEST_F(NativeWebView, AnAnswerThatIsNotUtf8StillSettlesItsPromise) {
    page->view->evaluateJavascript("__later__().then((v) => __report__('text', v, v.length))");
    ASSERT_TRUE(brisel::test::pumpUntil([] { return !page->laterReplies.empty(); }, patience));
    page->laterReplies.front()(value::Value(std::string("a\xff\xfez")), "");
    page->laterReplies.clear();
    EXPECT_EQ(page->reportText("text"), "[\"text\",\"a\xEF\xBF\xBD\xEF\xBF\xBDz\",4]");
}

TEST_F(NativeWebView, ScriptsReachThePageInTheOrderGiven) {
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(page->view->evaluateJavascript("window.order = (window.order || []).concat(" + std::to_string(i) + ")"));
    page->view->evaluateJavascript("__report__('order', window.order.join())");
    EXPECT_EQ(page->reportText("order"), R"(["order","1,2,3,4,5"])");
}

// Scripts run as the page's own scripts do: at its top level, where declarations are global; a script that
// throws or does not parse stays the page's trouble, and bytes that are not UTF-8 arrive as U+FFFD.
TEST_F(NativeWebView, ScriptsRunAtThePagesTopLevelWhateverTheOneBeforeDid) {
    for (const std::string script : { "var declared = 'at the top'", "throw new Error('on purpose')",
                                      "this is not a script (", "window.text = 'a\xff\xfez'" })
        EXPECT_TRUE(page->view->evaluateJavascript(script));
    page->view->evaluateJavascript("__report__('after', window.declared, this === window, window.text, window.text.length)");
    EXPECT_EQ(page->reportText("after"), "[\"after\",\"at the top\",true,\"a\xEF\xBF\xBD\xEF\xBF\xBDz\",4]");
}

// Scripts sent from the moment the view exists, while its page loads and after: those that reach the
// page reach it in the order sent, small and large alike (some larger than a socket takes at once),
// none lost once the page is shown. Once the page is shown they go straight to its web process: the
// helper and WebKit's own message queue sleep through them, and the page's main loop takes each in one
// round, without waking itself for another.
TEST(NativeWebViewPageScripts, ReachThePageInOrderAcrossItsLoadAndSkipTheHelperAndWebKitsQueue) {
    const auto before = helperProcesses();
    Page page;
    const auto script = [](int n) {
        const std::string padding(n % 29 == 0 ? 300000 + n : n % 13, n % 2 ? 'x' : 'y');
        return "(window.got = window.got || []).push([" + std::to_string(n) + ", '" + padding + "'.length])";
    };
    int sent = 0;
    const bool loaded = brisel::test::pumpUntil(
        [&] {
            page.view->evaluateJavascript(script(++sent));
            for (const auto& report : page.reports)
                if (report.size() > 0 && report[size_t { 0 }].getString() == std::string("loaded"))
                    return true;
            return false;
        },
        patience);
    ASSERT_TRUE(loaded) << page.goneText();
    const auto helpers = helpersStartedSince(before);
    ASSERT_EQ(helpers.size(), 1u);
    const auto pageProcesses = childProcesses(helpers.front(), pageProcessName);
    ASSERT_EQ(pageProcesses.size(), 1u);

    const long queueBefore = brisel::test::threadSleeps("ReceiveQueue", pageProcesses.front());
    const long helperBefore = brisel::test::threadSleeps(helperThreadName, helpers.front());
    const long pageWritesBefore = brisel::test::threadWriteCalls(pageProcessName, pageProcesses.front());
    constexpr int later = 150;
    for (int i = 0; i < later; ++i) {
        page.view->evaluateJavascript(script(++sent));
        brisel::test::pumpFor(2ms);
    }
    page.view->evaluateJavascript("__report__('got', JSON.stringify(window.got))");
    const auto report = page.takeReport("got");
    const long queueWakeUps = brisel::test::threadSleeps("ReceiveQueue", pageProcesses.front()) - queueBefore;
    const long helperWakeUps = brisel::test::threadSleeps(helperThreadName, helpers.front()) - helperBefore;
    const long pageWrites = brisel::test::threadWriteCalls(pageProcessName, pageProcesses.front()) - pageWritesBefore;
    ASSERT_FALSE(report.isVoid()) << page.goneText();

    const auto got = choc::json::parse(report[size_t { 1 }].getString());
    ASSERT_GE(got.size(), static_cast<uint32_t>(later));
    const int first = static_cast<int>(got[size_t { 0 }][size_t { 0 }].getInt64());
    for (uint32_t i = 0; i < got.size(); ++i) {
        const int n = first + static_cast<int>(i);
        ASSERT_EQ(got[i][size_t { 0 }].getInt64(), n) << "at " << i;
        ASSERT_EQ(got[i][size_t { 1 }].getInt64(), n % 29 == 0 ? 300000 + n : n % 13) << "script " << n;
    }
    EXPECT_EQ(first + static_cast<int>(got.size()) - 1, sent);
    // One wake-up of WebKit's queue per script (it hands each on to the main thread) would be `later`.
    EXPECT_LT(queueWakeUps, later / 3);
    EXPECT_LT(helperWakeUps, later / 3);
    // The main thread bears the process's name. A main loop that wakes itself writes its wake-up
    // descriptor: twice per script would be 2 * `later`.
    EXPECT_LT(pageWrites, later / 3);
}

TEST_F(NativeWebView, ResourcesArriveDecodedWithTheirHeaders) {
    page->fetched.clear();
    page->view->evaluateJavascript(R"(
        (async () => {
            const r = await fetch("/files/a%20b.txt?x=1#top");
            __report__("found", r.status, r.headers.get("Content-Type"), r.headers.get("Content-Length"),
                       r.headers.get("Access-Control-Allow-Origin"), await r.text());
            const missing = await fetch("/..%2Fsecret");
            __report__("missing", missing.status);
            const broken = await fetch("/a%00b");
            __report__("broken", broken.status);
        })())");
    EXPECT_EQ(page->reportText("found"), R"(["found",200,"text/plain","8","*","text A B"])");
    EXPECT_EQ(page->reportText("missing"), R"(["missing",404])");
    EXPECT_EQ(page->reportText("broken"), R"(["broken",400])");
    EXPECT_EQ(page->fetched, (std::vector<std::string> { "/files/a b.txt", "/../secret" }));
}

TEST_F(NativeWebView, OtherOriginsReachNeitherTheResourcesNorThePlugIn) {
    page->fetched.clear();
    page->view->evaluateJavascript(R"(
        (async () => {
            const other = await fetch("brisel-plugin://other.test/files/a%20b.txt").then((r) => r.status, (e) => "error");
            __report__("other host", other);
            const frame = document.createElement("iframe");
            frame.sandbox = "allow-scripts";
            frame.srcdoc = "<script>fetch('brisel-plugin://host.test/files/a%20b.txt').then((r) => parent.postMessage(r.status, '*'), (e) => parent.postMessage('error', '*'))</scr" + "ipt>";
            document.body.appendChild(frame);
        })())");
    EXPECT_EQ(page->reportText("other host"), R"(["other host",404])");
    EXPECT_EQ(page->reportText("framed"), R"(["framed","403"])");   // a page of an opaque origin
    EXPECT_TRUE(page->fetched.empty());

    // Away from the origin: refused in every frame; only what the user clicked opens, in the browser.
    page->view->evaluateJavascript(R"(
        const foreign = document.createElement("iframe");
        foreign.src = "https://frame.example/";
        document.body.appendChild(foreign);
        location.href = "https://script.example/";
        const link = document.createElement("a");
        link.href = "https://example.org/a b?q=$(touch /tmp/x)&r='s'";
        document.body.appendChild(link);
        link.click();)");
    ASSERT_TRUE(brisel::test::pumpUntil([] { return !openedAddresses().empty(); }, patience));
    brisel::test::pumpFor(500ms);
    EXPECT_EQ(openedAddresses(), "https://example.org/a%20b?q=$(touch%20/tmp/x)&r=%27s%27\n");
    // The browser gets the user's environment, not the settings the helper made for its own WebKit.
    const auto browserEnvironment = textOf(DisplayEnvironment::folder / "opened-environment");
    EXPECT_NE(("\n" + browserEnvironment).find("\nPATH="), std::string::npos) << browserEnvironment;
    for (const char* helperOwn : { "JSC_numberOfGCMarkers=", "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR=", "NO_AT_BRIDGE=" })
        EXPECT_EQ(browserEnvironment.find(helperOwn), std::string::npos) << helperOwn;
    page->view->evaluateJavascript("__report__('still', location.href, document.querySelectorAll('iframe').length)");
    EXPECT_EQ(page->reportText("still"), R"(["still","brisel-plugin://host.test/",2])");
    EXPECT_TRUE(page->takeReport("loaded", 200ms).isVoid());
}

// What JUCE's XEmbedComponent does with the window: reparent, announce, map; when the editor closes,
// unmap and hand it back to the root window.
struct Embedder {
    static inline int errors = 0;
    Display* display = XOpenDisplay(nullptr);
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { ++errors; return 0; });

    ~Embedder() {
        XSync(display, False);
        XSetErrorHandler(previous);
        XCloseDisplay(display);
    }

    bool embed(Window client, Window host) {
        XReparentWindow(display, client, host, 0, 0);
        XEvent notify {};
        notify.xclient.type = ClientMessage;
        notify.xclient.window = client;
        notify.xclient.message_type = XInternAtom(display, "_XEMBED", False);
        notify.xclient.format = 32;
        notify.xclient.data.l[1] = 0;   // XEMBED_EMBEDDED_NOTIFY
        notify.xclient.data.l[3] = static_cast<long>(host);
        XSendEvent(display, client, False, NoEventMask, &notify);
        XMapWindow(display, client);
        XSync(display, False);
        return brisel::test::pumpUntil([&] {
            XWindowAttributes attributes {};
            return XGetWindowAttributes(display, client, &attributes) != 0 && attributes.map_state == IsViewable;
        });
    }

    void release(Window client) {
        XUnmapWindow(display, client);
        XReparentWindow(display, client, DefaultRootWindow(display), 0, 0);
        XSync(display, False);
    }
};

TEST_F(NativeWebView, TheWindowOutlivesAnEditorThatLetsGoOfIt) {
    ASSERT_NE(page->view->getViewHandle(), nullptr);
    const auto client = static_cast<Window>(reinterpret_cast<std::uintptr_t>(page->view->getViewHandle()));
    Embedder embedder;
    for (int editor = 1; editor <= 2; ++editor) {
        const Window host = XCreateSimpleWindow(embedder.display, DefaultRootWindow(embedder.display), 0, 0, 400, 300, 0, 0, 0);
        XMapWindow(embedder.display, host);
        EXPECT_TRUE(embedder.embed(client, host)) << "editor " << editor;
        embedder.release(client);
        XDestroyWindow(embedder.display, host);
        XSync(embedder.display, False);
        brisel::test::pumpFor(300ms);
    }
    EXPECT_EQ(Embedder::errors, 0);
    EXPECT_TRUE(page->goneReasons.empty());
    EXPECT_TRUE(page->view->loadedOK());
    page->view->evaluateJavascript("__report__('shown again')");
    EXPECT_EQ(page->reportText("shown again"), R"(["shown again"])");
}

XImage* windowImage(Display* display, Window window) {
    XWindowAttributes attributes {};
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable)
        return nullptr;
    return XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width), static_cast<unsigned>(attributes.height), AllPlanes,
                     ZPixmap);
}

// How many pixels of a window differ from the colour by more than a step in any channel; -1 when the
// window cannot be read.
long pixelsOtherThan(Display* display, Window window, unsigned long rgb) {
    XImage* image = windowImage(display, window);
    if (image == nullptr)
        return -1;
    long other = 0;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            for (int shift : { 0, 8, 16 })
                if (std::abs(static_cast<int>((pixel >> shift) & 0xff) - static_cast<int>((rgb >> shift) & 0xff)) > 1) {
                    ++other;
                    break;
                }
        }
    XDestroyImage(image);
    return other;
}

// Until the page first paints, and wherever it draws nothing after, the view shows the colour it was
// given rather than white. The page's first script holds its first paint until the view was looked at.
TEST(NativeWebViewBackground, ShowsItsColourBeforeThePagePaintsAndWhereItDrawsNothing) {
    constexpr unsigned long colour = 0x2a6db0;
    Page page(BRISEL_WEBVIEW_HELPER, "#2a6db0");
    // Once loaded, the page draws a 10 x 10 box and nothing else.
    page.resources["/"] = R"(<!doctype html><html><head><script src="/held.js"></script></head>
<body><div style="position:absolute;left:0;top:0;width:10px;height:10px;background:#e04020"></div></body></html>)";
    page.resources["/held.js"] = "__report__('loaded')";
    Embedder embedder;
    const Window host = XCreateSimpleWindow(embedder.display, DefaultRootWindow(embedder.display), 0, 0, 320, 240, 0, 0, 0xffffff);
    XMapWindow(embedder.display, host);
    XSync(embedder.display, False);

    long beforePaint = -2;
    const auto fetchHeld = [&] {
        // Called with the page's first script asked for: nothing of the page is painted yet.
        const auto client = static_cast<Window>(reinterpret_cast<std::uintptr_t>(page.view->getViewHandle()));
        XReparentWindow(embedder.display, client, host, 0, 0);
        XResizeWindow(embedder.display, client, 320, 240);
        XMapWindow(embedder.display, client);
        XSync(embedder.display, False);
        const auto until = std::chrono::steady_clock::now() + 5s;
        do {
            std::this_thread::sleep_for(50ms);
            beforePaint = pixelsOtherThan(embedder.display, host, colour);
        } while (beforePaint != 0 && std::chrono::steady_clock::now() < until);
    };
    page.heldResource = { "/held.js", fetchHeld };
    ASSERT_TRUE(page.loads());
    EXPECT_EQ(beforePaint, 0) << "pixels of another colour before the page painted";
    long afterLoad = -1;
    brisel::test::pumpUntil([&] { return (afterLoad = pixelsOtherThan(embedder.display, host, colour)) == 100; }, 5s);
    EXPECT_EQ(afterLoad, 100) << "pixels of another colour than the box's and the view's on the loaded page";
    page.view.reset();
    XDestroyWindow(embedder.display, host);
}

// How many pixels two images of one size differ in; -1 when either is missing.
long pixelsDiffering(XImage* a, XImage* b) {
    if (a == nullptr || b == nullptr || a->width != b->width || a->height != b->height)
        return -1;
    long differing = 0;
    for (int y = 0; y < a->height; ++y)
        for (int x = 0; x < a->width; ++x)
            differing += (XGetPixel(a, x, y) & 0xffffff) != (XGetPixel(b, x, y) & 0xffffff);
    return differing;
}

// The display that views made meanwhile and clients opened meanwhile use.
class ScopedDisplayVariable {
public:
    explicit ScopedDisplayVariable(const std::string& display) : previous(std::getenv("DISPLAY")) { setenv("DISPLAY", display.c_str(), 1); }
    ~ScopedDisplayVariable() { setenv("DISPLAY", previous.c_str(), 1); }

private:
    std::string previous;
};

// A still page in a window on a desktop with a window manager, partly covered by another window that
// then goes away, is drawn again where it was covered straight away, though the page draws nothing new.
TEST(NativeWebViewBackground, AStillPageIsDrawnAgainWhereAWindowCoveredIt) {
    const brisel::test::TestDesktop desktop;
    const ScopedDisplayVariable onDesktop(desktop.name());
    Page page(BRISEL_WEBVIEW_HELPER, "#121214");
    page.resources["/"] = R"(<!doctype html><html><body style="margin:0;background:#203040">
<div style="position:absolute;left:20px;top:30px;width:150px;height:90px;background:#e04020"></div>
<p style="position:absolute;left:40px;top:150px;color:#f0f0a0;font:20px sans-serif">still text</p>
<script>__report__("loaded")</script></body></html>)";
    ASSERT_TRUE(page.loads());
    ASSERT_TRUE(brisel::test::pumpUntil([&] { return page.view->getViewHandle() != nullptr; }, patience));
    const auto client = static_cast<Window>(reinterpret_cast<std::uintptr_t>(page.view->getViewHandle()));
    Embedder embedder;
    const Window host = XCreateSimpleWindow(embedder.display, DefaultRootWindow(embedder.display), 0, 0, 320, 240, 0, 0, 0xffffff);
    XMapWindow(embedder.display, host);
    ASSERT_TRUE(embedder.embed(client, host));
    XResizeWindow(embedder.display, client, 320, 240);
    XSync(embedder.display, False);

    // The page as drawn once it has settled: its box is there and two looks a while apart agree.
    XImage* settled = nullptr;
    bool same = false;
    for (int look = 0; !same && look < 40; ++look) {
        brisel::test::pumpFor(300ms);
        XImage* now = windowImage(embedder.display, host);
        same = settled != nullptr && pixelsDiffering(settled, now) == 0 && (XGetPixel(now, 50, 50) & 0xffffff) == 0xe04020;
        if (settled != nullptr)
            XDestroyImage(settled);
        settled = now;
    }
    ASSERT_TRUE(same) << "the page never settled";

    XSetWindowAttributes cover {};
    cover.override_redirect = True;
    cover.background_pixel = 0x00ff00;
    int hostX = 0, hostY = 0;
    Window child = 0;
    XTranslateCoordinates(embedder.display, host, DefaultRootWindow(embedder.display), 0, 0, &hostX, &hostY, &child);
    const Window coverer = XCreateWindow(embedder.display, DefaultRootWindow(embedder.display), hostX + 10, hostY + 10, 250, 200, 0, CopyFromParent,
                                         InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &cover);
    for (int round = 1; round <= 2; ++round) {
        XMapRaised(embedder.display, coverer);
        XSync(embedder.display, False);
        brisel::test::pumpFor(700ms);
        XUnmapWindow(embedder.display, coverer);
        XSync(embedder.display, False);
        long differing = -1;
        const auto until = std::chrono::steady_clock::now() + 1s;
        do {
            brisel::test::pumpFor(50ms);
            XImage* now = windowImage(embedder.display, host);
            differing = pixelsDiffering(settled, now);
            if (now != nullptr)
                XDestroyImage(now);
        } while (differing != 0 && std::chrono::steady_clock::now() < until);
        EXPECT_EQ(differing, 0) << "pixels not drawn again a second after the cover went, round " << round;
    }
    XDestroyWindow(embedder.display, coverer);
    XDestroyImage(settled);
    embedder.release(client);
    XDestroyWindow(embedder.display, host);
}

TEST_F(NativeWebView, NavigationStateFollowsTheHistory) {
    EXPECT_FALSE(page->view->canGoForward());
    page->view->evaluateJavascript("history.pushState({}, '', '/second')");
    EXPECT_TRUE(brisel::test::pumpUntil([] { return page->view->canGoBack(); }, patience));
    page->view->evaluateJavascript("history.back()");
    EXPECT_TRUE(brisel::test::pumpUntil([] { return page->view->canGoForward(); }, patience));
}

// Scripts after the reload run in the new page, not in the global object of the one before.
TEST_F(NativeWebView, ReloadLoadsThePageAgainWithItsFunctions) {
    page->view->evaluateJavascript("document.body.dataset.page = 'old page'");
    EXPECT_TRUE(page->view->reload());
    const auto report = page->reportText("loaded");
    EXPECT_TRUE(report.ends_with(R"(,"function"])")) << report;
    page->view->evaluateJavascript("__report__('after reload', document.body.dataset.page || 'new page')");
    EXPECT_EQ(page->reportText("after reload"), R"(["after reload","new page"])");
}

TEST_F(NativeWebView, ClearingWebsiteDataRemovesWhatThePageStored) {
    page->view->evaluateJavascript("localStorage.setItem('kept', 'yes'); __report__('stored', localStorage.getItem('kept'))");
    EXPECT_EQ(page->reportText("stored"), R"(["stored","yes"])");
    EXPECT_TRUE(page->view->clearWebsiteData());
    const bool cleared = brisel::test::pumpUntil(
        [] {
            page->view->evaluateJavascript("__report__('stored', localStorage.getItem('kept'))");
            return page->reportText("stored") == R"(["stored",null])";
        },
        patience);
    EXPECT_TRUE(cleared);
}

// The desktop work of the view's process, seen from outside it: the clipboard as another client reads
// it, keys as the page sees them, a drag as the X server sees it begin.
std::string clipboardAs(const char* target) {
    const std::string command = std::string("timeout 5 xclip -o -selection clipboard -t ") + target + " 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

std::optional<bool> desktopAnswer(const std::function<void(WebView::DoneFn)>& ask) {
    std::optional<bool> answer;
    ask([&](bool ok) { answer = ok; });
    brisel::test::pumpUntil([&] { return answer.has_value(); }, patience);
    return answer;
}

TEST_F(NativeWebView, AFileCopiedToTheClipboardIsWhatOtherClientsPaste) {
    const auto file = DisplayEnvironment::folder / "a take & more.wav";
    std::ofstream(file) << "audio";
    EXPECT_EQ(desktopAnswer([&](auto done) { page->view->copyFileToClipboard(file.string(), done); }), true);
    const std::string uri = "file://" + (DisplayEnvironment::folder / "a%20take%20&%20more.wav").string();
    EXPECT_EQ(clipboardAs("text/uri-list"), uri + "\r\n");
    EXPECT_EQ(clipboardAs("x-special/gnome-copied-files"), "copy\n" + uri);
}

TEST(NativeWebViewDesktop, ADragOutOfAShownViewBeginsAndOneWithoutAViewDoesNot) {
    Page shown;
    ASSERT_TRUE(shown.loads());
    ASSERT_TRUE(brisel::test::pumpUntil([&] { return shown.view->getViewHandle() != nullptr; }, patience));
    const auto client = static_cast<Window>(reinterpret_cast<std::uintptr_t>(shown.view->getViewHandle()));
    Embedder embedder;
    const Window host = XCreateSimpleWindow(embedder.display, DefaultRootWindow(embedder.display), 0, 0, 400, 300, 0, 0, 0);
    XMapWindow(embedder.display, host);
    ASSERT_TRUE(embedder.embed(client, host));

    const Atom dndSelection = XInternAtom(embedder.display, "XdndSelection", False);
    EXPECT_EQ(XGetSelectionOwner(embedder.display, dndSelection), None);
    const std::vector<std::uint8_t> notAnImage { 1, 2, 3 };
    EXPECT_EQ(desktopAnswer([&](auto done) { shown.view->startTextDrag("dragged text", notAnImage, done); }), true);
    EXPECT_NE(XGetSelectionOwner(embedder.display, dndSelection), None);   // the drag's data is on offer

    shown.view.reset();
    XDestroyWindow(embedder.display, host);
    WebView::Options options;   // no helper: no native view
    options.customSchemeURI = schemeURI;
    options.helperExecutable = "/nonexistent/helper";
    WebView without(std::move(options));
    EXPECT_EQ(desktopAnswer([&](auto done) { without.startFileDrag("/tmp", {}, done); }), false);
}

TEST(NativeWebViewLife, AKilledHelperIsReportedGoneAndTheNextViewWorks) {
    const auto before = helperProcesses();
    auto page = std::make_unique<Page>();
    ASSERT_TRUE(page->view->loadedOK());
    ASSERT_TRUE(page->loads());
    const auto after = helpersStartedSince(before);
    ASSERT_EQ(after.size(), 1u);

    kill(after.front(), SIGKILL);
    ASSERT_TRUE(brisel::test::pumpUntil([&] { return !page->goneReasons.empty(); }, patience));
    EXPECT_NE(page->goneReasons.front().find("signal 9"), std::string::npos) << page->goneReasons.front();
    EXPECT_FALSE(page->view->loadedOK());
    EXPECT_EQ(page->view->getViewHandle(), nullptr);
    EXPECT_FALSE(page->view->evaluateJavascript("1"));
    EXPECT_FALSE(page->view->bind("__x__", [](const value::ValueView&, WebView::ReplyFn) {}));
    EXPECT_FALSE(processExists(after.front()));   // reaped
    page.reset();

    auto next = std::make_unique<Page>();
    EXPECT_EQ(next->reportText("loaded"), R"(["loaded","brisel-plugin://host.test/","function"])");
    EXPECT_EQ(page, nullptr);
}

// A page process that dies leaves WebKit's view blank for good (a first load never finishes); after its
// network process dies WebKit starts a new one, but drops what the page stores meanwhile and leaves some
// of its scripts waiting for good. Either way the helper ends and the view is reported gone, for the
// plug-in to make a new one.
TEST(NativeWebViewLife, AViewWhoseWebKitProcessDiesIsReportedGone) {
    struct ProcessCase {
        const char* name;
        const char* reason;
    };
    const ProcessCase cases[] = { { pageProcessName, "status 3 (the page's web process ended)" },
                                  { networkProcessName, "status 4 (WebKit's network process ended)" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = helperProcesses();
        Page page;
        ASSERT_TRUE(page.loads());
        const auto helpers = helpersStartedSince(before);
        ASSERT_EQ(helpers.size(), 1u);
        const auto processes = childProcesses(helpers.front(), c.name);
        ASSERT_FALSE(processes.empty());

        for (const pid_t pid : processes)
            kill(pid, SIGKILL);
        // What the page does meanwhile must not keep the helper alive.
        page.view->evaluateJavascript(R"(
            (async () => {
                const r = await fetch("/files/a%20b.txt");
                localStorage.setItem("meanwhile", await r.text());
            })())");
        ASSERT_TRUE(brisel::test::pumpUntil([&] { return !page.goneReasons.empty(); }, patience));
        EXPECT_NE(page.goneReasons.front().find(c.reason), std::string::npos) << page.goneReasons.front();
        EXPECT_FALSE(page.view->loadedOK());
        EXPECT_FALSE(processExists(helpers.front()));   // reaped
    }
}

// A network process that dies while WebKit is still starting it makes WebKit abort the helper, and one
// that dies just after may be replaced before the helper watches it. What must never happen is a view
// that neither loads nor is reported gone; the next view starts afresh.
TEST(NativeWebViewLife, AViewWhoseNetworkProcessDiesAtItsStartLoadsOrIsReportedGone) {
    const auto before = helperProcesses();
    auto page = std::make_unique<Page>();
    std::vector<pid_t> networkProcesses;
    ASSERT_TRUE(brisel::test::pumpUntil(
        [&] {
            const auto helpers = helpersStartedSince(before);
            networkProcesses = helpers.empty() ? std::vector<pid_t>() : childProcesses(helpers.front(), networkProcessName);
            return !networkProcesses.empty();
        },
        patience));
    for (const pid_t pid : networkProcesses)
        kill(pid, SIGKILL);
    const bool loaded = page->loads();
    EXPECT_TRUE(loaded || !page->goneReasons.empty()) << "the view neither loaded nor was reported gone";
    page.reset();

    Page next;
    EXPECT_TRUE(next.loads());
}

TEST(NativeWebViewLife, DestroyingTheViewEndsAndReapsItsHelper) {
    const auto before = helperProcesses();
    auto page = std::make_unique<Page>();
    ASSERT_TRUE(page->loads());
    const auto after = helpersStartedSince(before);
    ASSERT_EQ(after.size(), 1u);
    page.reset();
    EXPECT_FALSE(processExists(after.front()));
}

TEST(NativeWebViewLife, WhatAPageStoresOutlivesItsHelperInTheDataFolder) {
    {
        Page first;
        ASSERT_TRUE(first.loads());
        first.view->evaluateJavascript("localStorage.setItem('lasting', 'yes'); __report__('set')");
        ASSERT_FALSE(first.takeReport("set").isVoid());
    }
    Page second;
    ASSERT_TRUE(second.loads());
    second.view->evaluateJavascript("__report__('get', localStorage.getItem('lasting'))");
    EXPECT_EQ(second.reportText("get"), R"(["get","yes"])");
}

TEST(NativeWebViewLife, AViewWhoseHelperCannotStartFailsWithoutCallingReady) {
    Page page("/nonexistent/brisel-webview-helper");
    EXPECT_FALSE(page.view->loadedOK());
    EXPECT_EQ(page.readyCalls, 0);
    EXPECT_EQ(page.view->getViewHandle(), nullptr);
    EXPECT_FALSE(page.view->evaluateJavascript("1"));
}

} // namespace

