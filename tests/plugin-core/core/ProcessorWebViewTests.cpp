/*
 * Checks how a processor creates, feeds and destroys its web view, by reading the scripts that a
 * test view recorded. A ready signal hands the new view to a probe, later calls on the processor
 * publish scripts, and the tests compare the whole script text or its count. The idle tests pass
 * in the time to check against, so nothing waits. The last tests go through an editor, whose
 * opening creates the view and whose deletion destroys it. A view's script list goes with the
 * view, so it is read or copied before the view is destroyed.
 */
#include "ProcessorFixture.h"

#include <PluginLogCapture.h>
#include <TestWebView.h>

#include <plugin-core/core/MessageBus.h>
#include <plugin-core/core/SharedSingleton.h>
#include <plugin-core/webview/IntegrationAudioProcessorEditor.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;
using brisel::test::ProcessorFixture;

// Captures the native view the processor creates, through the ready signal.
struct ViewProbe {
    choc::ui::WebView* view = nullptr;
    // Starts true, so a false seen later proves that the ready callback ran and found no handle
    // yet.
    bool aliveDuringReady = true;
    std::function<void()> disconnect;
    explicit ViewProbe(brisel::IntegrationAudioProcessor& processor) {
        // The callback keeps this probe's address and a reference to the processor. The probe is
        // therefore declared after the fixture: it is destroyed first and disconnects while the
        // processor still exists.
        disconnect = processor.listenToWebViewReady([this, &processor](choc::ui::WebView& v) {
            view = &v;
            aliveDuringReady = processor.getWebViewHandle() != nullptr;
        });
    }
    ~ViewProbe() { disconnect(); }
    // Needs a live view: the pointer is null before the first ready signal and is not cleared when
    // the view is destroyed.
    std::vector<std::string>& scripts() { return brisel::test::scriptsOf(*view); }
};

TEST(ProcessorWebView, PublishedScriptsReachThePageOnlyWhileAViewExists) {
    ProcessorFixture f;
    ViewProbe probe(*f.processor);
    f.processor->dispatchState("{}");   // no view: lost

    f.processor->createWebViewIfNeeded();
    ASSERT_NE(probe.view, nullptr);
    EXPECT_FALSE(probe.aliveDuringReady);
    EXPECT_TRUE(f.processor->webViewIsReady());
    f.processor->dispatchState(R"({"a":1})");
    // One script, not two: the state sent before the view existed was neither kept nor replayed.
    ASSERT_EQ(probe.scripts().size(), 1u);
    EXPECT_EQ(probe.scripts()[0], brisel::test::stateScript(R"({"a":1})"));

    f.processor->createWebViewIfNeeded();   // already alive: nothing new
    f.processor->dispatchState("{}");
    // Two in the same list means that the second create call neither replaced the view, which
    // would start a new list, nor added a handler, which would deliver this state twice.
    EXPECT_EQ(probe.scripts().size(), 2u);

    f.processor->destroyWebView();
    EXPECT_FALSE(f.processor->webViewIsReady());
    EXPECT_EQ(f.processor->getWebViewHandle(), nullptr);
}

// However often the view is made anew, each script reaches the live page once: one handler serves it.
// A handler that saw no view leaves the topic, and the next view subscribes its own, also when the
// script that it saw was the track properties that a new view's ready signal publishes.
TEST(ProcessorWebView, EveryOpeningReceivesEachScriptOnce) {
    ProcessorFixture f;
    ViewProbe probe(*f.processor);
    // Looks up the probe's view at each call, so it counts on the page of the latest opening. It
    // must run before that view is destroyed.
    auto countIn = [&](const std::string& state) {
        const auto script = brisel::test::stateScript(state);
        return std::count(probe.scripts().begin(), probe.scripts().end(), script);
    };
    for (int opening = 1; opening <= 3; ++opening) {
        f.processor->createWebViewIfNeeded();
        const auto state = R"({"opening":)" + std::to_string(opening) + "}";
        f.processor->dispatchState(state);
        // No state was set in this test, so the current state goes out as null. That gives a
        // second script to count, apart from the numbered one.
        f.processor->dispatchCurrentState();
        EXPECT_EQ(countIn(state), 1) << "opening " << opening;
        EXPECT_EQ(countIn("null"), 1) << "opening " << opening;
        f.processor->destroyWebView();
    }

    f.processor->dispatchState("{}");   // no view: the handler leaves
    f.processor->createWebViewIfNeeded();
    f.processor->dispatchState(R"({"after":"leaving"})");
    EXPECT_EQ(countIn(R"({"after":"leaving"})"), 1);
    f.processor->destroyWebView();

    juce::AudioProcessor::TrackProperties track;
    track.name = "Lead";
    f.processor->updateTrackProperties(track);   // no view: the handler leaves
    f.processor->createWebViewIfNeeded();        // a new handler after the ready signal's script
    f.processor->dispatchState(R"({"track":"known"})");
    EXPECT_EQ(countIn(R"({"track":"known"})"), 1);
    f.processor->destroyWebView();
    f.processor->createWebViewIfNeeded();   // the ready signal's script makes the handler leave
    f.processor->dispatchState(R"({"track":"again"})");
    EXPECT_EQ(countIn(R"({"track":"again"})"), 1);
}

TEST(ProcessorWebView, ReadySubscribersRunInSubscriptionOrderAfterTheProcessor) {
    ProcessorFixture f;
    std::vector<std::string> order;
    auto a = f.processor->listenToWebViewReady([&](choc::ui::WebView&) { order.push_back("a"); });
    auto b = f.processor->listenToWebViewReady([&](choc::ui::WebView&) { order.push_back("b"); });
    f.processor->createWebViewIfNeeded();
    EXPECT_EQ(order, (std::vector<std::string> { "a", "b" }));
    // Unsubscribing here matters because the list is destroyed before the processor, whose
    // callbacks would otherwise still refer to it.
    a();
    b();
}

TEST(ProcessorWebView, TrackPropertiesArriveAsSortedCompactJson) {
    ProcessorFixture f;
    ViewProbe probe(*f.processor);
    f.processor->createWebViewIfNeeded();

    struct Case { juce::String name; juce::Colour colour; std::string json; };
    // The colour is eight upper-case hex digits with alpha first, and leading zeros stay: opaque
    // red gives FFFF0000 and a zero colour gives 00000000. An empty name is still sent as a key.
    const Case cases[] = {
        { "Bass", juce::Colour(0xffff0000), R"({"colour":"FFFF0000","name":"Bass"})" },
        { "", juce::Colour(0x00000000), R"({"colour":"00000000","name":""})" },
    };
    for (const auto& c : cases) {
        juce::AudioProcessor::TrackProperties properties;
        properties.name = c.name;
        properties.colour = c.colour;
        f.processor->updateTrackProperties(properties);
        // Scripts pile up on the one view, so the last entry belongs to the case in hand.
        EXPECT_EQ(probe.scripts().back(),
                  brisel::makeJavascriptCall("__receiveTrackProperties__", brisel::toTemplateLiteral(c.json)));
    }
}

// A host hands the name as UTF-16, which may hold a lone surrogate: it reaches the page replaced.
TEST(ProcessorWebView, TrackNamesThatAreNotValidTextArriveWithReplacementCharacters) {
    ProcessorFixture f;
    ViewProbe probe(*f.processor);
    f.processor->createWebViewIfNeeded();

    // 0xD800 is the first half of a surrogate pair, and the x after it is no second half. Written
    // as UTF-8 it would take the three bytes ED A0 80, and the expected name has three replacement
    // characters between B and x. The final zero ends the string for the pointer type.
    const char16_t lone[] = { u'B', 0xd800, u'x', 0 };
    juce::AudioProcessor::TrackProperties properties;
    properties.name = juce::String(juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(lone)));
    properties.colour = juce::Colour(0xff00ff00);
    ASSERT_NO_THROW(f.processor->updateTrackProperties(properties));
    EXPECT_EQ(probe.scripts().back(),
              brisel::makeJavascriptCall("__receiveTrackProperties__",
                                         brisel::toTemplateLiteral("{\"colour\":\"FF00FF00\",\"name\":\"B\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdx\"}")));
}

TEST(ProcessorWebView, ToastsGoToThePageInOrderAndLeaveTheBus) {
    ProcessorFixture f;
    ViewProbe probe(*f.processor);
    f.processor->createWebViewIfNeeded();
    auto bus = brisel::SharedSingleton<brisel::MessageBus>::getInstance();
    // The two toasts differ in their last field to show how it becomes the script's boolean: 0
    // gives false and 2 gives true. The backticks in the first text must arrive escaped, since the
    // page gets it inside a template literal.
    bus->publishMessage(brisel::ToastMessage { 0, "first `x`", 0 });
    bus->publishMessage(brisel::ToastMessage { 0, "second", 2 });
    f.processor->handleMessageBus();
    ASSERT_EQ(probe.scripts().size(), 2u);
    EXPECT_EQ(probe.scripts()[0], brisel::makeJavascriptCall("__receiveUserFacingMessage__", "`first \\`x\\``, false"));
    EXPECT_EQ(probe.scripts()[1], brisel::makeJavascriptCall("__receiveUserFacingMessage__", "`second`, true"));
    int left = 0;
    // Counts whatever is still on the bus; the comma expression adds one and then returns true.
    // Zero shows that handling the toasts also removed them.
    bus->iterateAndHandleMessages([&](const std::any&) { return ++left, true; });
    EXPECT_EQ(left, 0);
}

TEST(ProcessorWebView, FailedNativeViewCountsAsAliveButNotReady) {
    ProcessorFixture f;
    ViewProbe probe(*f.processor);
    brisel::test::setNativeViewsFail(true);
    f.processor->createWebViewIfNeeded();
    // The switch is not tied to this fixture, so it is put back before any check can fail and
    // affect later views.
    brisel::test::setNativeViewsFail(false);
    EXPECT_EQ(probe.view, nullptr);
    EXPECT_FALSE(f.processor->webViewIsReady());
    f.processor->createWebViewIfNeeded();   // a view object is held: no second attempt
    EXPECT_EQ(probe.view, nullptr);
    // Destroying drops the held object even though it never became ready, and only then does the
    // next create call try again.
    f.processor->destroyWebView();
    f.processor->createWebViewIfNeeded();
    EXPECT_NE(probe.view, nullptr);
}

TEST(ProcessorIdleRule, WithoutAnEditorTheViewGoesJustAfterSixHundredSeconds) {
    ProcessorFixture f;
    f.processor->createWebViewIfNeeded();
    // Read just after the view was made, so the real start is slightly earlier. The one-second
    // margins below absorb that gap: the view must survive the check at 599 s and be gone at the
    // one at 601 s.
    const auto created = std::chrono::system_clock::now();
    f.processor->checkWebViewIdleAt(created + 1s);
    EXPECT_TRUE(f.processor->webViewIsReady());
    f.processor->checkWebViewIdleAt(created - 1s + 600s);
    EXPECT_TRUE(f.processor->webViewIsReady());
    f.processor->checkWebViewIdleAt(created + 1s + 600s);
    EXPECT_FALSE(f.processor->webViewIsReady());
}

TEST(ProcessorIdleRule, AClockSetForwardDestroysTheViewAtTheNextCheck) {
    ProcessorFixture f;
    f.processor->createWebViewIfNeeded();
    // The check compares wall-clock times, so a jump of a day counts as a day without an editor,
    // although the view is only moments old.
    f.processor->checkWebViewIdleAt(std::chrono::system_clock::now() + 24h);
    EXPECT_FALSE(f.processor->webViewIsReady());
}

TEST(ProcessorIdleRule, AHiddenEditorKeepsTheViewAndFreezesTheClock) {
    // Declared before the fixture because the factory holds a reference to it and runs later, when
    // the editor is created.
    brisel::IntegrationAudioProcessorEditor::Configuration editorConfig;
    ProcessorFixture f({ .editorFactory = [&](brisel::IntegrationAudioProcessor& p) -> juce::AudioProcessorEditor* {
        return new brisel::IntegrationAudioProcessorEditor(p, editorConfig);
    } });
    std::unique_ptr<juce::AudioProcessorEditor> editor(f.processor->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(f.processor->webViewIsReady());   // the editor created it
    ASSERT_FALSE(editor->isShowing());            // never put on screen
    // An hour is far beyond the 600 s limit, so it is the existing editor, though not showing,
    // that keeps the view.
    f.processor->checkWebViewIdleAt(std::chrono::system_clock::now() + 1h);
    EXPECT_TRUE(f.processor->webViewIsReady());

    // JUCE expects this call before the editor is deleted, so that the processor stops treating it
    // as the active one.
    f.processor->editorBeingDeleted(editor.get());
    editor.reset();   // closing the editor destroys the view
    EXPECT_FALSE(f.processor->webViewIsReady());
}

TEST(ProcessorEditor, OpensAtTheStoredSizeAndTellsThePageWhenItCloses) {
    brisel::IntegrationAudioProcessorEditor::Configuration editorConfig;
    editorConfig.sizeLimits = brisel::IntegrationAudioProcessorEditor::SizeLimits { 420, 700, 2000, 1280 };
    ProcessorFixture f({ .editorFactory = [&](brisel::IntegrationAudioProcessor& p) -> juce::AudioProcessorEditor* {
        return new brisel::IntegrationAudioProcessorEditor(p, editorConfig);
    } });
    ViewProbe probe(*f.processor);
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(f.processor->createEditorIfNeeded());
        EXPECT_EQ(editor->getWidth(), 420);
        EXPECT_EQ(editor->getHeight(), 720);
        editor->setSize(1000, 800);
        // Resizing writes the bounds back to the processor, which outlives the editor. The
        // reopened editor below gets its 1000 by 800 from there.
        EXPECT_EQ(f.processor->editorBounds, juce::Rectangle<int>(0, 0, 1000, 800));
        std::vector<std::string> seenAtDestroy;
        // Copies the scripts while the signal runs, because the view and its list are gone once
        // the editor has been deleted. The closing script must already be the last entry by then.
        auto disconnect = f.processor->listenToWebViewDestroyed([&] { seenAtDestroy = probe.scripts(); });
        f.processor->editorBeingDeleted(editor.get());
        editor.reset();
        // The vector ends with this block, while the second editor's view is destroyed later. A
        // callback left connected would then write to a dead object.
        disconnect();
        ASSERT_FALSE(seenAtDestroy.empty());
        EXPECT_EQ(seenAtDestroy.back(), brisel::makeJavascriptCall("__editorDestroyed__", ""));
        EXPECT_EQ(brisel::test::liveTestWebViews(), 0);
    }
    std::unique_ptr<juce::AudioProcessorEditor> reopened(f.processor->createEditorIfNeeded());
    EXPECT_EQ(reopened->getWidth(), 1000);
    EXPECT_EQ(reopened->getHeight(), 800);
    // The editor is deleted at the end of the test, before the probe and the fixture, as it was
    // declared last.
    f.processor->editorBeingDeleted(reopened.get());
}

TEST(ProcessorEditor, AnEditorWhoseFactoryFailsAfterMakingItIsDeletedWithItsView) {
    // The second argument throws once the editor and its view exist, so the processor has to undo
    // a half-finished opening: the caller gets null and the exception's text goes to the log.
    ProcessorFixture f({ .editorFactory = brisel::makeEditorFactory({}, [] { throw std::runtime_error("the keychain went away"); }) });
    const brisel::test::PluginLogCapture log;
    EXPECT_EQ(f.processor->createEditorIfNeeded(), nullptr);
    EXPECT_NE(log.lines().find("[error] Failed to create the editor: the keychain went away"), std::string::npos) << log.lines();
    // The editor made its view and, deleted, destroyed it: nothing of it is left behind.
    EXPECT_FALSE(f.processor->webViewIsReady());
    EXPECT_EQ(brisel::test::liveTestWebViews(), 0);
    // A pointer left here would refer to the deleted editor.
    EXPECT_EQ(f.processor->getActiveEditor(), nullptr);
}

} // namespace
