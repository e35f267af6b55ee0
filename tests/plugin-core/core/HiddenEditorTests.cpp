// A hidden editor's page as the real view meets it: on a private desktop with a window manager, the
// editor is embedded in a plain X window that stands in for the host's, and the host hides that window
// without closing the editor. The page records every call the processor makes into it.

#include "ProcessorFixture.h"
#include "RealViewEnvironment.h"

#include <MessageLoop.h>
#include <PluginLogCapture.h>
#include <TestDesktop.h>

#include <plugin-core/core/PluginBundleDirectory.h>
#include <plugin-core/webview/IntegrationAudioProcessorEditor.h>

#include <choc/value/Json.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "HostWindow.h"   // Xlib last: its macros clash with JUCE's names

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brisel::IntegrationAudioProcessor;

constexpr auto patience = 15s;

// Each call of the pump is kept as a line: the event types of a queued-events call ("none" for an empty
// list) or the note numbers of a note batch. A change of the document's visibility is a line too, and is
// reported at once; so is each animation frame the test asks for.
const char* const testPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><script>
window.calls = [];
window.__receiveQueuedEvents__ = (text) => {
  const types = JSON.parse(text).events.map((e) => e.type);
  calls.push(types.length ? types.join(",") : "none");
};
window.__receiveMidiEventBatch__ = (notes) => calls.push("notes " + notes.map((n) => n.noteNumber).join(","));
document.addEventListener("visibilitychange", () => {
  calls.push("visibility " + document.visibilityState);
  __report__("visibility " + document.visibilityState);
});
</script></head><body><script>__report__("loaded");</script></body></html>
)";

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(
    new brisel::test::RealViewEnvironment<brisel::test::TestDesktop>(testPage, "brisel-hidden-editor"));

struct HiddenEditor : ::testing::Test {
    std::vector<std::string> reports;
    std::string lastCalls;
    std::unique_ptr<brisel::test::ProcessorFixture> fixture;
    IntegrationAudioProcessor* processor = nullptr;
    std::unique_ptr<brisel::IntegrationAudioProcessorEditor> editor;
    brisel::test::HostWindow host;
    juce::AudioBuffer<float> audio { 2, 512 };
    double phase = 0;

    void SetUp() override {
        fixture = std::make_unique<brisel::test::ProcessorFixture>(brisel::test::ProcessorOptions {
            .editorFactory = brisel::makeEditorFactory({}),
            .webViewBinder =
                [this](choc::ui::WebView& view, IntegrationAudioProcessor&) {
                    view.bind("__report__", [this](const choc::value::ValueView& args, choc::ui::WebView::ReplyFn reply) {
                        if (args.size() > 1 && args[1].isString())
                            lastCalls = args[1].getString();
                        reports.push_back(std::string(args[0].getString()));
                        reply({}, {});
                    });
                },
        });
        processor = fixture->processor.get();
        processor->setRateAndBufferSizeDetails(48000, 512);
        processor->prepareToPlay(48000, 512);
        editor.reset(static_cast<brisel::IntegrationAudioProcessorEditor*>(processor->createEditorIfNeeded()));
        editor->addToDesktop(0, host.handle());
        editor->setVisible(true);
        ASSERT_TRUE(brisel::test::pumpUntil([&] { return std::find(reports.begin(), reports.end(), "loaded") != reports.end(); }, patience));
        // The editor's runtime reaches the audio side with a block; then a meter on the input plays in it.
        play({});
        ASSERT_EQ(processor->elemRuntimeApplyInstructions(R"([[0,1,"root"],[0,2,"meter"],[0,3,"in"],[3,3,"channel",0],)"
                                                          R"([2,2,3,0],[2,1,2,0],[3,1,"channel",0],[4,[1]],[5]])"),
                  0);
    }

    void TearDown() override {
        if (editor) {
            processor->editorBeingDeleted(editor.get());
            editor.reset();
        }
        fixture.reset();
    }

    // One block of input that changes from block to block, with the notes given.
    void play(std::initializer_list<int> notes) {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample(channel, i, static_cast<float>(0.3 * std::sin(phase + 0.01 * i + channel)));
        phase += 5.12;
        juce::MidiBuffer midi;
        int offset = 0;
        for (const int note : notes)
            midi.addEvent(juce::MidiMessage::noteOn(1, note, static_cast<juce::uint8>(90)), offset++);
        processor->processBlock(audio, midi);
    }

    // Blocks played while the message loop (and with it the pump's timer) runs for a while.
    void playFor(std::chrono::milliseconds duration) {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            play({});
            brisel::test::pumpFor(10ms);
        }
    }

    bool reported(const std::string& report) const { return std::find(reports.begin(), reports.end(), report) != reports.end(); }

    // Until the page's document has the visibility given, as the pump's look at the editor leaves it.
    bool waitForVisibility(const char* state) {
        return brisel::test::pumpUntil([&] { return reported(std::string("visibility ") + state); }, patience);
    }

    // The calls the page saw since the last take, one line each, joined with "|".
    std::string takeCalls() {
        reports.clear();
        processor->evaluateJavascriptInWebview(R"(__report__("calls", calls.join("|")); calls = [];)");
        EXPECT_TRUE(brisel::test::pumpUntil([&] { return std::find(reports.begin(), reports.end(), "calls") != reports.end(); }, patience));
        return lastCalls;
    }
};

TEST_F(HiddenEditor, DropsDisplayFramesWhileTheHostHidesItsWindowAndStillDeliversNotes) {
    ASSERT_TRUE(brisel::test::pumpUntil([&] { return editor->isShownOnScreen(); }, patience));
    playFor(400ms);
    EXPECT_NE(takeCalls().find("meter"), std::string::npos);

    // The host hides its window: the editor's component still counts as visible, but nobody sees it.
    host.setMapped(false);
    ASSERT_TRUE(waitForVisibility("hidden"));
    EXPECT_FALSE(editor->isShownOnScreen());
    EXPECT_TRUE(editor->isShowing());
    takeCalls();   // the ticks before the pump saw it hidden
    playFor(600ms);
    EXPECT_EQ(takeCalls(), "");

    // Notes still reach the page, each tick's in order.
    play({ 60, 64 });
    brisel::test::pumpFor(50ms);
    play({ 67 });
    playFor(300ms);
    EXPECT_EQ(takeCalls(), "notes 60,64|notes 67");

    host.setMapped(true);
    ASSERT_TRUE(waitForVisibility("visible"));
    playFor(400ms);
    EXPECT_NE(takeCalls().find("meter"), std::string::npos);
}

TEST_F(HiddenEditor, AHiddenEditorsPageDrawsNoAnimationFramesUntilItIsShownAgain) {
    const char* const askForFrame = R"(requestAnimationFrame(() => __report__("frame")))";
    processor->evaluateJavascriptInWebview(askForFrame);
    ASSERT_TRUE(brisel::test::pumpUntil([&] { return reported("frame"); }, patience));

    host.setMapped(false);
    ASSERT_TRUE(waitForVisibility("hidden"));
    reports.clear();
    processor->evaluateJavascriptInWebview(askForFrame);
    playFor(500ms);
    EXPECT_FALSE(reported("frame"));

    host.setMapped(true);
    ASSERT_TRUE(waitForVisibility("visible"));
    EXPECT_TRUE(brisel::test::pumpUntil([&] { return reported("frame"); }, patience));
    const auto calls = takeCalls();
    EXPECT_LT(calls.find("visibility hidden"), calls.find("visibility visible")) << calls;
    EXPECT_NE(calls.find("visibility visible"), std::string::npos) << calls;
}

TEST_F(HiddenEditor, AnEditorWhoseComponentIsHiddenCallsNothingInThePageOnIdleTicks) {
    editor->setVisible(false);
    ASSERT_TRUE(waitForVisibility("hidden"));
    takeCalls();
    playFor(600ms);
    EXPECT_EQ(takeCalls(), "");
    editor->setVisible(true);
    ASSERT_TRUE(waitForVisibility("visible"));
    playFor(400ms);
    EXPECT_NE(takeCalls().find("meter"), std::string::npos);
}

TEST_F(HiddenEditor, IdleChecksOfAShownEditorMakeANewPageOnlyWhenMoreThanSixHundredSecondsLieBetweenThem) {
    ASSERT_TRUE(editor->isShowing());
    int made = 0;
    const auto disconnect = processor->listenToWebViewReady([&](choc::ui::WebView&) { ++made; });
    const brisel::test::PluginLogCapture log;
    // Each check that finds the editor showing takes the view as in use at the time it is given.
    const auto seen = std::chrono::system_clock::now() + 1s;
    processor->checkWebViewIdleAt(seen);
    processor->checkWebViewIdleAt(seen + 600s);
    EXPECT_EQ(made, 0) << "exactly 600 s counted as idle";
    processor->checkWebViewIdleAt(seen + 1200s + 1us);
    EXPECT_EQ(made, 1);
    const auto lines = log.lines();
    EXPECT_NE(lines.find("[info] recreating webview after return from idle"), std::string::npos) << lines;
    disconnect();
}

} // namespace
