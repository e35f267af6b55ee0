#include "UpdateService.h"

#include "../core/ProcessorFixture.h"
#include "../webview/PageFunctionNames.h"

#include <MessageLoop.h>
#include <TestWebView.h>

#include <plugin-core/updater/PellixIntegrationAudioProcessor.h>

#include <choc/value/Json.h>

#include <gtest/gtest.h>

#include <fstream>

namespace brisel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using updater::testing::UpdateService;

const char* const updaterFunctions[] = {
    "__updaterTriggerCheck__", "__updaterDownloadAndInstall__", "__updaterInstall__",
    "__updaterCancel__", "__updaterStartPeriodicChecks__", "__updaterStopPeriodicChecks__",
};

// The instrument's processor over a temporary data folder, its updater pointed at the local service,
// with a live test view.
struct Instrument {
    juce::TemporaryFile folder;
    service_core::testing::TempDir home;
    UpdateService service;
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();
    ScriptTap tap { *bus };
    std::unique_ptr<PellixIntegrationAudioProcessor> processor;
    choc::ui::WebView* view = nullptr;
    std::function<void()> disconnect;

    void start() {
        processor = std::make_unique<PellixIntegrationAudioProcessor>(makeConfiguration(folder.getFile(), bus),
                                                                      service.config(home.path()));
        disconnect = processor->listenToWebViewReady([this](choc::ui::WebView& v) { view = &v; });
        processor->createWebViewIfNeeded();
    }
    ~Instrument() {
        if (disconnect)
            disconnect();
        service.release();
        processor.reset();
        folder.getFile().deleteRecursively();
    }

    std::string call(const std::string& name, const std::string& arguments = "[]") {
        std::string answer = "unanswered";
        auto& bindings = choc::ui::WebViewAccess::state(*view).bindings;
        const auto found = bindings.find(name);
        if (found == bindings.end())
            return "missing";
        found->second(choc::json::parse(arguments), [&answer](choc::value::Value value, std::string error) {
            answer = choc::json::toString(value) + (error.empty() ? "" : " " + error);
        });
        return answer;
    }

    // Pumps the message thread until the page was sent a state report holding the text.
    bool pageReceived(const std::string& text, std::chrono::milliseconds limit = 15s) {
        return pumpUntil([&] {
            return std::any_of(tap.scripts.begin(), tap.scripts.end(), [&](const std::string& script) {
                return script.find("__updaterStateUpdated__") != std::string::npos && script.find(text) != std::string::npos;
            });
        }, limit);
    }
};

TEST(PellixUpdateManager, EveryNewViewGetsTheSixUpdaterFunctionsAfterTheSharedOnes) {
    Instrument instrument;
    instrument.start();
    auto expected = sharedPageFunctions;
    expected.insert(expected.end(), std::begin(updaterFunctions), std::end(updaterFunctions));
    ASSERT_EQ(expected.size(), 46u);
    EXPECT_EQ(choc::ui::WebViewAccess::state(*instrument.view).bindOrder, expected);

    instrument.processor->destroyWebView();
    instrument.processor->createWebViewIfNeeded();
    EXPECT_EQ(choc::ui::WebViewAccess::state(*instrument.view).bindOrder, expected);
}

TEST(PellixUpdateManager, ThePageDrivesAnUpdateFromCheckToRelaunchAndSeesEveryState) {
    Instrument instrument;
    instrument.start();
    EXPECT_EQ(instrument.call("__updaterTriggerCheck__", "[1, 2]"), "null");
    ASSERT_TRUE(instrument.pageReceived("ready_to_download"));
    EXPECT_EQ(instrument.call("__updaterDownloadAndInstall__"), "null");
    ASSERT_TRUE(instrument.pageReceived("ready_to_relaunch"));

    const std::string relaunch = makeJavascriptCall("__updaterStateUpdated__",
                                                    toTemplateLiteral(R"({"state":"ready_to_relaunch","version":"0.5.0"})"));
    EXPECT_NE(std::find(instrument.tap.scripts.begin(), instrument.tap.scripts.end(), relaunch), instrument.tap.scripts.end());
    std::ifstream plist(instrument.home.path() / ".vst3/Brisel Pellix.vst3/Contents/Info.plist");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(plist), {}), updater::testing::bundle_plist("0.5.0"));
}

TEST(PellixUpdateManager, PeriodicChecksFromThePageIgnoreItsArgumentsAndRunAtOnce) {
    Instrument instrument;
    instrument.service.latest_version = "0.4.0";
    instrument.start();
    EXPECT_EQ(instrument.call("__updaterStartPeriodicChecks__", "[5]"), "null");
    ASSERT_TRUE(instrument.pageReceived("up_to_date"));
    EXPECT_EQ(instrument.service.list_requests, 1);
    EXPECT_EQ(instrument.call("__updaterStopPeriodicChecks__"), "null");
    EXPECT_EQ(instrument.call("__updaterCancel__"), "null");
    EXPECT_EQ(instrument.call("__updaterInstall__"), "null");   // refused later by the updater, not here
}

TEST(PellixUpdateManager, CredentialChangesReachTheUpdatersRequests) {
    Instrument instrument;
    instrument.start();
    instrument.processor->credentialsUpdated(R"({"access_token":"page-token"})");
    instrument.processor->credentialsUpdated(R"({"access_token":"page-token"})");
    instrument.call("__updaterTriggerCheck__");
    ASSERT_TRUE(instrument.pageReceived("ready_to_download"));
    EXPECT_EQ(instrument.service.authorization(), "Bearer page-token");

    instrument.tap.scripts.clear();
    instrument.processor->credentialsUpdated("");
    instrument.call("__updaterTriggerCheck__");
    ASSERT_TRUE(instrument.pageReceived("checking"));
    ASSERT_TRUE(instrument.pageReceived("ready_to_download"));
    EXPECT_EQ(instrument.service.authorization(), "");
}

TEST(PellixUpdateManager, DestroyingTheProcessorDuringACheckThatNeverAnswersIsPrompt) {
    Instrument instrument;
    instrument.service.hold_list = true;
    instrument.start();
    instrument.call("__updaterTriggerCheck__");
    ASSERT_TRUE(instrument.pageReceived("checking"));
    instrument.disconnect();
    instrument.disconnect = nullptr;
    const auto started = std::chrono::steady_clock::now();
    instrument.processor.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

} // namespace
} // namespace brisel::test
