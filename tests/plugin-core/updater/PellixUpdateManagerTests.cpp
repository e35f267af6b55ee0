/*
 * Drives updates as the page does: a test calls a function bound to the test view with JSON
 * arguments, then pumps the message thread until a script sent to the page reports the state it
 * waits for. The calls answer at once while the states arrive later through the event bus, where
 * the tap collects them, so files, log and requests are looked at only after such a wait. Each
 * test builds an Instrument, changes the local service's answers if it needs to, and then calls
 * start(), which makes the processor and its view.
 */
#include "UpdateService.h"

#include "../core/ProcessorFixture.h"
#include "../webview/PageFunctionNames.h"

#include <MessageLoop.h>
#include <TestWebView.h>

#include <plugin-core/updater/PellixIntegrationAudioProcessor.h>

#include <choc/value/Json.h>

#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

namespace brisel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using updater::testing::UpdateService;

// The order counts: the first test compares it with the order in which the view's functions were
// bound.
const char* const updaterFunctions[] = {
    "__updaterTriggerCheck__", "__updaterDownloadAndInstall__", "__updaterInstall__",
    "__updaterCancel__", "__updaterStartPeriodicChecks__", "__updaterStopPeriodicChecks__",
};

// The instrument's processor over a temporary data folder, its updater pointed at the local service,
// with a live test view.
struct Instrument {
    // Used for its unique path. The processor's data makes it a folder, which the destructor
    // deletes with its contents.
    juce::TemporaryFile folder;
    service_core::testing::TempDir home;
    UpdateService service;
    // Declared before the tap, which is built from it: members are initialised in this order.
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();
    ScriptTap tap { *bus };
    std::unique_ptr<PellixIntegrationAudioProcessor> processor;
    choc::ui::WebView* view = nullptr;
    std::function<void()> disconnect;

    // Apart from construction, so that a test can set up the service before the updater exists.
    void start() {
        processor = std::make_unique<PellixIntegrationAudioProcessor>(makeConfiguration(folder.getFile(), bus),
                                                                      service.config(home.path()));
        // Connected before the view is made, or its announcement would be missed. It stays
        // connected, so `view` also follows a view made later.
        disconnect = processor->listenToWebViewReady([this](choc::ui::WebView& v) { view = &v; });
        processor->createWebViewIfNeeded();
    }
    // The callback holds `this`, so it is disconnected first; it is empty if start() never ran or
    // a test has already disconnected. The folder goes last, once the processor that works in it
    // is gone.
    ~Instrument() {
        if (disconnect)
            disconnect();
        service.release();
        processor.reset();
        folder.getFile().deleteRecursively();
    }

    // Answers "missing" for a name that is not bound and "unanswered" if the function did not call
    // back before it returned. An error is added after the value, so a plain "null" means an
    // immediate answer without an error.
    std::string call(const std::string& name, const std::string& arguments = "[]") {
        std::string answer = "unanswered";
        auto& bindings = choc::ui::WebViewAccess::state(*view).bindings;
        const auto found = bindings.find(name);
        if (found == bindings.end())
            return "missing";
        // The callback writes to a local by reference, so it is only valid during this call.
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
    // 40 shared names and the 6 above; a function added to the shared list changes this number
    // too.
    ASSERT_EQ(expected.size(), 46u);
    EXPECT_EQ(choc::ui::WebViewAccess::state(*instrument.view).bindOrder, expected);

    // The ready callback sets `view` again, so the check below looks at the new view.
    instrument.processor->destroyWebView();
    instrument.processor->createWebViewIfNeeded();
    EXPECT_EQ(choc::ui::WebViewAccess::state(*instrument.view).bindOrder, expected);
}

TEST(PellixUpdateManager, ThePageDrivesAnUpdateFromCheckToRelaunchAndSeesEveryState) {
    Instrument instrument;
    instrument.start();
    // The function takes no arguments; these two must neither fail the call nor change it.
    EXPECT_EQ(instrument.call("__updaterTriggerCheck__", "[1, 2]"), "null");
    ASSERT_TRUE(instrument.pageReceived("ready_to_download"));
    EXPECT_EQ(instrument.call("__updaterDownloadAndInstall__"), "null");
    ASSERT_TRUE(instrument.pageReceived("ready_to_relaunch"));

    // The whole script is compared, not a part of it: the state's JSON reaches the page as a
    // template literal.
    const std::string relaunch = makeJavascriptCall("__updaterStateUpdated__",
                                                    toTemplateLiteral(R"({"state":"ready_to_relaunch","version":"0.5.0"})"));
    EXPECT_NE(std::find(instrument.tap.scripts.begin(), instrument.tap.scripts.end(), relaunch), instrument.tap.scripts.end());
    // The bundle is installed under the temporary home, and its Info.plist shows that version
    // 0.5.0 is in place.
    std::ifstream plist(instrument.home.path() / ".vst3/Brisel Pellix.vst3/Contents/Info.plist");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(plist), {}), updater::testing::bundle_plist("0.5.0"));
}

// The installer's address may carry a password and tokens: the page gets it whole, the log never. The
// plug-in's log of this process is the checked folder's (BRISEL_TEST_LOG_DIR), searched again after the suite.
TEST(PellixUpdateManager, TheInstallerAddressReachesThePageWholeAndTheLogWithoutItsSecrets) {
    Instrument instrument;
    // The marker stands in the password, the query and the fragment, so one search of the log
    // finds a leak of any of the three.
    instrument.service.installer_user_info = "user:pw-" BRISEL_TEST_TOKEN_MARKER "@";
    instrument.service.installer_name = "Brisel-Pellix-0.5.0.tar.gz?token=" BRISEL_TEST_TOKEN_MARKER "#" BRISEL_TEST_TOKEN_MARKER;
    instrument.start();
    instrument.call("__updaterTriggerCheck__");
    ASSERT_TRUE(instrument.pageReceived("ready_to_download"));
    // The report with the address is the one just waited for, so a short limit is enough.
    EXPECT_TRUE(instrument.pageReceived("\"url\":\"" + instrument.service.installer_url() + "\"", 1s));
    instrument.call("__updaterDownloadAndInstall__");
    ASSERT_TRUE(instrument.pageReceived("ready_to_relaunch"));

    const auto log = juce::File(BRISEL_TEST_LOG_DIR).getChildFile(juce::String(getpid())).getChildFile("log.txt");
    const auto text = log.loadFileAsString().toStdString();
    // What may remain of the address: host and path, without user, query and fragment.
    const std::string logged = "https://" + instrument.service.https().host() + "/files/Brisel-Pellix-0.5.0.tar.gz";
    EXPECT_NE(text.find("Updater event: StateUpdated - {\"state\":\"ready_to_download\",\"version\":\"0.5.0\",\"url\":\"" +
                        logged + "\"}"), std::string::npos);
    // The log writes the state in two forms, as the page's JSON and as this text, and each must
    // leave the secrets out.
    EXPECT_NE(text.find("State updated: ReadyToDownload { version: \"0.5.0\", url: Url { \"" + logged + "\" } }"), std::string::npos);
    // Shows that the log also covers the download, so the searches below do not pass merely
    // because nothing was logged.
    EXPECT_NE(text.find("\"state\":\"downloading\""), std::string::npos);
    // Names no line: a failure must not copy the secret into the test's own output.
    EXPECT_EQ(text.find(BRISEL_TEST_TOKEN_MARKER), std::string::npos) << "a secret of the address reached " << log.getFullPathName();
    EXPECT_EQ(text.find("user:pw-"), std::string::npos) << "the address's user reached " << log.getFullPathName();
}

TEST(PellixUpdateManager, PeriodicChecksFromThePageIgnoreItsArgumentsAndRunAtOnce) {
    Instrument instrument;
    // Older than the 0.5.0 that the other tests are offered, so the check ends in up_to_date.
    instrument.service.latest_version = "0.4.0";
    instrument.start();
    EXPECT_EQ(instrument.call("__updaterStartPeriodicChecks__", "[5]"), "null");
    ASSERT_TRUE(instrument.pageReceived("up_to_date"));
    // One request so far: the check made at once on starting.
    EXPECT_EQ(instrument.service.list_requests, 1);
    EXPECT_EQ(instrument.call("__updaterStopPeriodicChecks__"), "null");
    EXPECT_EQ(instrument.call("__updaterCancel__"), "null");
    EXPECT_EQ(instrument.call("__updaterInstall__"), "null");   // refused later by the updater, not here
}

TEST(PellixUpdateManager, CredentialChangesReachTheUpdatersRequests) {
    Instrument instrument;
    instrument.start();
    instrument.processor->credentialsUpdated(R"({"access_token":"page-token"})");
    // The same credentials a second time must leave the token in use.
    instrument.processor->credentialsUpdated(R"({"access_token":"page-token"})");
    instrument.call("__updaterTriggerCheck__");
    ASSERT_TRUE(instrument.pageReceived("ready_to_download"));
    EXPECT_EQ(instrument.service.authorization(), "Bearer page-token");

    // The first check's ready_to_download would otherwise satisfy the wait below before the second
    // check has asked the service.
    instrument.tap.scripts.clear();
    // Empty credentials take the token away, so the next request carries no authorization.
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
    // Disconnected while the processor still exists, then cleared so that the destructor does not
    // call it a second time.
    instrument.disconnect();
    instrument.disconnect = nullptr;
    const auto started = std::chrono::steady_clock::now();
    // The service is released only in the destructor, so the list request is still unanswered here
    // and the processor must give it up, not wait for it.
    instrument.processor.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

} // namespace
} // namespace brisel::test
