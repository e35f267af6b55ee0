// The processor's web view as a host meets it: the real native view with its helper process and a real
// page, on a private X display that every case shares. The test view's suites check the rules in
// detail; these cases check that they hold for the view the plug-in ships.

#include "ProcessorFixture.h"
#include "RealViewEnvironment.h"

#include <ChildProcesses.h>
#include <MessageLoop.h>
#include <XvfbDisplay.h>

#include <plugin-core/core/PluginBundleDirectory.h>
#include <plugin-core/webview/IntegrationAudioProcessorEditor.h>

#include <choc/value/Json.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "HostWindow.h"   // Xlib last: its macros clash with JUCE's names
#include <X11/Xatom.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brisel::IntegrationAudioProcessor;

constexpr auto patience = 15s;
constexpr const char* helperName = "brisel-webview-";   // as /proc cuts it

// The page tells the test what it sees through a function the edition's binder adds.
const char* const testPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><script>
window.__receiveStateUpdate__ = (state) => __report__("state pushed", state);
window.__editorDestroyed__ = () => __report__("editor closed");
</script></head>
<body><script>__report__("loaded", typeof __getState__);</script></body></html>
)";

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(
    new brisel::test::RealViewEnvironment<brisel::test::XvfbDisplay>(testPage, "brisel-real-view"));

// What the page reported, and the page calls left for the test to answer.
struct PageProbe {
    std::vector<choc::value::Value> reports;   // the arguments of each __report__ call
    std::vector<brisel::SafeWebViewCallback> laterReplies;
    int delivered = 0;   // answers of __later__ that reached the view

    // The edition's binder: runs with the processor's page functions on every new view.
    void bindInto(choc::ui::WebView& view, IntegrationAudioProcessor& processor) {
        view.bind("__report__", [this](const choc::value::ValueView& args, choc::ui::WebView::ReplyFn reply) {
            reports.push_back(args);
            reply({}, {});
        });
        view.bind("__later__", [this, &processor](const choc::value::ValueView&, choc::ui::WebView::ReplyFn reply) {
            laterReplies.push_back(processor.makeSafeWebViewCallback([this, reply](choc::value::Value value, std::string error) {
                ++delivered;
                reply(std::move(value), std::move(error));
            }));
        });
    }

    // The JSON of the arguments after the tag of the first report with this tag (removed), or
    // "(no report)" when none comes in time.
    std::string take(const std::string& tag) {
        std::string found = "(no report)";
        brisel::test::pumpUntil(
            [&] {
                for (auto it = reports.begin(); it != reports.end(); ++it)
                    if (it->size() > 0 && (*it)[size_t { 0 }].isString() && (*it)[size_t { 0 }].getString() == tag) {
                        auto rest = choc::value::createEmptyArray();
                        for (uint32_t i = 1; i < it->size(); ++i)
                            rest.addArrayElement((*it)[i]);
                        found = choc::json::toString(rest);
                        reports.erase(it);
                        return true;
                    }
                return false;
            },
            patience);
        return found;
    }
};

// The helper processes this test process runs now.
std::vector<pid_t> runningHelpers() {
    return brisel::test::childProcesses(getpid(), helperName);
}

// The process that made the view's window, as the window says (_NET_WM_PID); 0 when it does not say.
pid_t processOfWindow(void* handle) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return 0;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    pid_t pid = 0;
    const auto window = static_cast<Window>(reinterpret_cast<std::uintptr_t>(handle));
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &left, &data)
            == Success
        && data != nullptr && count == 1 && format == 32)
        pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    if (data != nullptr)
        XFree(data);
    XCloseDisplay(display);
    return pid;
}

// A processor built as an edition builds it, with the real view, an editor factory and the probe.
struct RealViewProcessor {
    PageProbe page;
    brisel::IntegrationAudioProcessorEditor::Configuration editorConfiguration;
    std::unique_ptr<brisel::test::ProcessorFixture> fixture;
    IntegrationAudioProcessor* processor = nullptr;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    int destroyedCalls = 0;
    std::function<void()> disconnectDestroyed;

    explicit RealViewProcessor(bool keepWebViewOnClose = false) {
        editorConfiguration.keepWebViewOnClose = keepWebViewOnClose;
        fixture = std::make_unique<brisel::test::ProcessorFixture>(brisel::test::ProcessorOptions {
            .editorFactory = brisel::makeEditorFactory(editorConfiguration),
            .webViewBinder = [this](choc::ui::WebView& view, IntegrationAudioProcessor& p) { page.bindInto(view, p); },
        });
        processor = fixture->processor.get();
        disconnectDestroyed = processor->listenToWebViewDestroyed([this] { ++destroyedCalls; });
    }

    ~RealViewProcessor() {
        closeEditor();
        disconnectDestroyed();
    }

    void openEditor() { editor.reset(processor->createEditorIfNeeded()); }

    // As a host closes it: the processor hears of it first.
    void closeEditor() {
        if (!editor)
            return;
        processor->editorBeingDeleted(editor.get());
        editor.reset();
    }

    // Whether the editor shows a native view: it attaches one once the view's window exists.
    bool editorShowsView() const { return editor && editor->getNumChildComponents() == 1; }

    // The helper process of the view, one this process started, once the view's page has loaded with
    // the page functions in place before its first script ran; 0 when that does not happen. (The plug-in
    // keeps a spare helper too, so the view's own is found through its window.)
    pid_t newPage() {
        const auto loaded = page.take("loaded");
        EXPECT_EQ(loaded, R"(["function"])");
        return loaded == R"(["function"])" ? viewHelper() : 0;
    }

    pid_t viewHelper() const {
        pid_t helper = 0;
        brisel::test::pumpUntil(
            [&] {
                void* handle = processor->getWebViewHandle();
                helper = handle ? processOfWindow(handle) : 0;
                return helper != 0;
            },
            patience);
        const auto helpers = runningHelpers();
        return std::find(helpers.begin(), helpers.end(), helper) != helpers.end() ? helper : 0;
    }
};

TEST(ProcessorRealView, OpeningTheEditorCreatesAViewWhosePageReachesTheProcessor) {
    RealViewProcessor p;
    int readyCalls = 0;
    auto disconnect = p.processor->listenToWebViewReady([&](choc::ui::WebView&) { ++readyCalls; });
    p.openEditor();
    ASSERT_NE(p.editor, nullptr);
    EXPECT_EQ(readyCalls, 1);
    EXPECT_TRUE(p.processor->webViewIsReady());
    EXPECT_NE(p.newPage(), 0);
    EXPECT_TRUE(brisel::test::pumpUntil([&] { return p.editorShowsView(); }, patience));
    EXPECT_NE(p.processor->getWebViewHandle(), nullptr);

    // A write from the page comes back to it through the event bus, and its answer settles the promise.
    p.processor->evaluateJavascriptInWebview(R"(
        __requestStateUpdate__("mix", '{"gain":0.5}')
            .then(() => __getState__())
            .then((state) => __report__("state read", state), (e) => __report__("state read", "failed: " + e));)");
    EXPECT_EQ(p.page.take("state pushed"), R"(["{\"mix\":{\"gain\":0.5}}"])");
    EXPECT_EQ(p.page.take("state read"), R"(["{\"mix\":{\"gain\":0.5}}"])");
    EXPECT_EQ(p.processor->getStateString(), R"({"mix":{"gain":0.5}})");
    disconnect();
}

// The host's window is a toplevel with the editor in an inner window of it, and no window manager runs:
// the keys go to the toplevel, the child of the screen's root, and not into the page.
TEST(ProcessorRealView, KeysThePageHandsOnReachTheHostsToplevelWindowAndNotThePage) {
    brisel::test::HostWindow host;   // outlives the editor inside it
    RealViewProcessor p;
    p.openEditor();
    ASSERT_NE(p.newPage(), 0);
    p.processor->evaluateJavascriptInWebview(R"(
        window.keys = [];
        document.addEventListener("keydown", (e) => keys.push(e.key));
        __sendSpaceKeyEvent__().then(() => __report__("sent without a window"), (e) => __report__("sent without a window", e));)");
    EXPECT_EQ(p.page.take("sent without a window"), "[]");   // the editor is on no window yet: nothing to hand on to

    p.editor->addToDesktop(0, host.handle());
    p.editor->setVisible(true);
    ASSERT_TRUE(brisel::test::pumpUntil([&] { return p.editor->isShowing() && p.editorShowsView(); }, patience));
    EXPECT_EQ(host.sentKeys(), std::vector<std::string> {});
    p.processor->evaluateJavascriptInWebview(R"(
        __sendSpaceKeyEvent__().then(() => __sendBackspaceKeyEvent__()).then(() => __sendWindowsKeyEvent__(13))
            .then(() => __sendWindowsKeyEvent__(65)).then(() => __sendWindowsKeyEvent__(124))
            .then(() => __report__("sent"), (e) => __report__("sent", e));)");
    EXPECT_EQ(p.page.take("sent"), "[]");
    const std::vector<std::string> expected = { "press space", "release space", "press BackSpace", "release BackSpace",
                                                "press Return", "release Return", "press a", "release a" };
    std::vector<std::string> received;
    brisel::test::pumpUntil([&] {
        const auto keys = host.sentKeys();
        received.insert(received.end(), keys.begin(), keys.end());
        return received.size() >= expected.size();
    }, patience);
    brisel::test::pumpFor(300ms);
    const auto late = host.sentKeys();
    received.insert(received.end(), late.begin(), late.end());
    EXPECT_EQ(received, expected);
    p.processor->evaluateJavascriptInWebview(R"(__report__("page keys", keys.join("|"));)");
    EXPECT_EQ(p.page.take("page keys"), R"([""])");
}

TEST(ProcessorRealView, ThePagesClipboardDragAndSizeReachTheDesktopThroughItsFunctions) {
    RealViewProcessor p;
    p.openEditor();
    ASSERT_NE(p.newPage(), 0);
    ASSERT_TRUE(brisel::test::pumpUntil([&] { return p.editorShowsView(); }, patience));
    const auto file = juce::File(std::getenv("XDG_DATA_HOME")).getChildFile("copied.wav");
    ASSERT_TRUE(file.replaceWithText("audio"));

    p.processor->evaluateJavascriptInWebview("__copyFileToClipboard__(" + choc::json::toString(choc::value::Value(file.getFullPathName().toStdString()))
                                             + ").then((copied) => __report__('copied', copied));");
    EXPECT_EQ(p.page.take("copied"), "[true]");
    std::string pasted;
    if (FILE* pipe = popen("timeout 5 xclip -o -selection clipboard -t text/uri-list", "r")) {
        char buffer[512];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            pasted.append(buffer, n);
        pclose(pipe);
    }
    EXPECT_EQ(pasted, "file://" + file.getFullPathName().toStdString() + "\r\n");

    p.processor->evaluateJavascriptInWebview(R"(
        __performDrag__("dragged", "").then((started) => __report__("dragged", started), (e) => __report__("dragged", e));)");
    EXPECT_EQ(p.page.take("dragged"), "[true]");

    p.processor->evaluateJavascriptInWebview("__requestWindowSize__(640, '900px').then(() => __report__('sized'));");
    EXPECT_EQ(p.page.take("sized"), "[]");
    EXPECT_EQ(p.editor->getWidth(), 640);
    EXPECT_EQ(p.editor->getHeight(), 900);
}

TEST(ProcessorRealView, AViewKeptAfterTheEditorClosesGoesWithItsHelperAfterSixHundredIdleSeconds) {
    RealViewProcessor p(true);
    const auto openedAfter = std::chrono::system_clock::now();
    p.openEditor();
    const auto openedBefore = std::chrono::system_clock::now();
    const pid_t first = p.newPage();
    ASSERT_NE(first, 0);
    ASSERT_TRUE(brisel::test::pumpUntil([&] { return p.editorShowsView(); }, patience));

    p.closeEditor();
    EXPECT_EQ(p.page.take("editor closed"), "[]");
    p.openEditor();   // the same view, shown at once
    EXPECT_TRUE(p.editorShowsView());
    p.closeEditor();
    EXPECT_EQ(p.page.take("editor closed"), "[]");
    EXPECT_TRUE(p.processor->webViewIsReady());
    EXPECT_EQ(p.destroyedCalls, 0);
    EXPECT_EQ(p.viewHelper(), first);

    p.processor->checkWebViewIdleAt(openedAfter + 600s);   // at most 600 s after the creation: kept
    EXPECT_TRUE(p.processor->webViewIsReady());
    EXPECT_TRUE(brisel::test::processExists(first));
    p.processor->checkWebViewIdleAt(openedBefore + 600s + 1ms);
    EXPECT_FALSE(p.processor->webViewIsReady());
    EXPECT_EQ(p.destroyedCalls, 1);
    EXPECT_FALSE(brisel::test::processExists(first)) << "the helper was not ended and reaped";

    p.openEditor();
    const pid_t second = p.newPage();
    EXPECT_NE(second, 0);
    EXPECT_NE(second, first);
}

// The timer refreshes the clock while the editor shows; a check long after the last one (the machine
// slept) finds the page stale and makes a new one for the editor. Exactly 600 s is not stale yet.
TEST(ProcessorRealView, AShowingEditorKeepsItsViewUntilAnIdleGapGivesItANewOne) {
    RealViewProcessor p;
    const auto opened = std::chrono::system_clock::now();
    p.openEditor();
    const pid_t first = p.newPage();
    ASSERT_NE(first, 0);
    p.editor->addToDesktop(0);
    p.editor->setVisible(true);
    ASSERT_TRUE(brisel::test::pumpUntil([&] { return p.editor->isShowing() && p.editorShowsView(); }, patience));

    p.processor->checkWebViewIdleAt(opened + 500s);
    p.processor->checkWebViewIdleAt(opened + 1100s);   // exactly 600 s after the last check
    EXPECT_EQ(p.destroyedCalls, 0);
    EXPECT_TRUE(brisel::test::processExists(first));

    p.processor->checkWebViewIdleAt(opened + 1700s + 1us);   // just over 600 s after it
    EXPECT_EQ(p.destroyedCalls, 1);
    EXPECT_FALSE(brisel::test::processExists(first));
    EXPECT_TRUE(p.processor->webViewIsReady());
    const pid_t second = p.newPage();
    EXPECT_TRUE(brisel::test::pumpUntil([&] { return p.editorShowsView(); }, patience));
    EXPECT_NE(second, 0);
    EXPECT_NE(second, first);
}

TEST(ProcessorRealView, ClosingAnEditorThatDoesNotKeepTheViewEndsItsHelper) {
    RealViewProcessor p;
    p.openEditor();
    const pid_t helper = p.newPage();
    ASSERT_NE(helper, 0);
    p.closeEditor();
    EXPECT_EQ(p.destroyedCalls, 1);
    EXPECT_FALSE(p.processor->webViewIsReady());
    EXPECT_FALSE(brisel::test::processExists(helper));
}

TEST(ProcessorRealView, DestroyingTheProcessorWithALiveViewEndsItsHelper) {
    auto p = std::make_unique<RealViewProcessor>();
    p->processor->createWebViewIfNeeded();
    const pid_t helper = p->newPage();
    ASSERT_NE(helper, 0);
    p.reset();
    EXPECT_FALSE(brisel::test::processExists(helper));
}

TEST(ProcessorRealView, AKilledHelperIsReportedAndTheNextEditorGetsANewView) {
    RealViewProcessor p;
    p.openEditor();
    const pid_t first = p.newPage();
    ASSERT_NE(first, 0);
    ASSERT_TRUE(brisel::test::pumpUntil([&] { return p.editorShowsView(); }, patience));

    kill(first, SIGKILL);
    ASSERT_TRUE(brisel::test::pumpUntil([&] { return p.destroyedCalls == 1; }, patience));
    EXPECT_FALSE(p.processor->webViewIsReady());
    EXPECT_FALSE(p.editorShowsView());
    EXPECT_FALSE(brisel::test::processExists(first));

    p.closeEditor();
    p.openEditor();
    const pid_t second = p.newPage();
    EXPECT_TRUE(brisel::test::pumpUntil([&] { return p.editorShowsView(); }, patience));
    EXPECT_NE(second, 0);
    EXPECT_NE(second, first);
}

// The host opens the editor after the plug-in has heard that the helper ended, before anything else ran.
TEST(ProcessorRealView, AnEditorOpenedRightAfterTheHelperEndedGetsANewView) {
    RealViewProcessor p;
    p.processor->createWebViewIfNeeded();
    const pid_t first = p.newPage();
    ASSERT_NE(first, 0);

    // The message queue does not run meanwhile: the helper's end, reported once it is reaped, is queued
    // before the opening.
    kill(first, SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (brisel::test::processExists(first) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(200ms);
    juce::MessageManager::callAsync([&] { p.openEditor(); });

    ASSERT_TRUE(brisel::test::pumpUntil([&] { return p.editor != nullptr; }, patience));
    EXPECT_NE(p.newPage(), 0);
    EXPECT_TRUE(p.processor->webViewIsReady());
}

TEST(ProcessorRealView, RepliesMadeAfterTheViewIsGoneReachNothing) {
    RealViewProcessor p;
    p.processor->createWebViewIfNeeded();
    ASSERT_NE(p.newPage(), 0);
    const auto callLater = [&](int calls) {
        p.page.laterReplies.clear();
        p.processor->evaluateJavascriptInWebview("for (let n = 0; n < " + std::to_string(calls)
                                                 + "; ++n) __later__().then((v) => __report__('answer', n, v))");
        return brisel::test::pumpUntil([&] { return p.page.laterReplies.size() == static_cast<size_t>(calls); }, patience);
    };
    ASSERT_TRUE(callLater(3));
    p.page.laterReplies[0].replySuccess(choc::value::Value("while alive"));
    EXPECT_EQ(p.page.take("answer"), R"([0,"while alive"])");

    p.processor->destroyWebView();
    p.page.laterReplies[1].replySuccess(choc::value::Value("after destroy"));
    std::thread([&] { p.page.laterReplies[2].replyErrorAsync("after destroy, from another thread"); }).join();
    brisel::test::pumpFor(100ms);
    EXPECT_EQ(p.page.delivered, 1);

    p.processor->createWebViewIfNeeded();
    const pid_t helper = p.newPage();
    ASSERT_NE(helper, 0);
    ASSERT_TRUE(callLater(1));
    kill(helper, SIGKILL);
    ASSERT_TRUE(brisel::test::pumpUntil([&] { return p.destroyedCalls == 2; }, patience));
    p.page.laterReplies[0].replySuccess(choc::value::Value("after the helper was killed"));
    brisel::test::pumpFor(100ms);
    EXPECT_EQ(p.page.delivered, 1);
}

} // namespace
