// The web view helper kept started ahead, with its real helper process on a private Xvfb display, in a
// process of its own (the spare is one per process): none starts before the process has made a view, nor
// without a display; a view made while the spare runs takes it, with the web process WebKit started in
// it, and shows its page; two views made at once both show theirs; a view that goes leaves a new spare,
// and the spare ends with the last keeper. A spare that does not answer is ended, and the view shows its
// page in a helper of its own.

#include "ChildProcesses.h"
#include "PrivateViewEnvironment.h"

#include <choc/ui/WebView.h>

#include <MessageLoop.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace value = choc::value;
using brisel::test::childProcesses;
using brisel::test::processExists;
using choc::ui::WebView;
using namespace std::chrono_literals;

constexpr auto patience = 20s;
constexpr const char* pageProcessName = "WebKitWebProces";   // as /proc cuts it
constexpr const char* pageAddress = "brisel-plugin://host.test/";
const char* const indexPage = R"(<!doctype html><html><body><script>__loaded__(location.href)</script></body></html>)";

using DisplayEnvironment = brisel::test::PrivateViewEnvironment;
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment({}));

std::vector<pid_t> helpersStartedSince(const std::vector<pid_t>& before) {
    auto now = childProcesses(getpid(), "brisel-webview-");
    std::erase_if(now, [&](pid_t pid) { return std::find(before.begin(), before.end(), pid) != before.end(); });
    return now;
}

// The settings every view of these cases has, and so the spare too.
WebView::Options viewSettings() {
    WebView::Options options;
    options.customSchemeURI = "brisel-plugin://host.test";
    options.customUserAgent = "BriselSpareTest/1.0";
    options.backgroundColour = "#121214";
    options.webviewDataFolder = (DisplayEnvironment::folder / "data").string();
    options.helperExecutable = BRISEL_WEBVIEW_HELPER;
    return options;
}

// A view whose page reports its address once it has loaded.
struct Page {
    std::unique_ptr<WebView> view;
    std::vector<std::string> loads;
    std::vector<std::string> goneReasons;
    std::vector<std::string> warnings;

    Page() {
        auto options = viewSettings();
        options.fetchResource = [](const std::string& path) -> std::optional<WebView::Resource> {
            if (path != "/")
                return std::nullopt;
            return WebView::Resource { { indexPage, indexPage + std::char_traits<char>::length(indexPage) }, "text/html" };
        };
        options.webviewIsReady = [this](WebView& ready) {
            ready.bind("__loaded__", [this](const value::ValueView& args, WebView::ReplyFn reply) {
                loads.emplace_back(args[0].getString());
                reply({}, "");
            });
        };
        options.nativeViewGone = [this](WebView&, const std::string& reason) { goneReasons.push_back(reason); };
        options.nativePartWarning = [this](const std::string& warning) { warnings.push_back(warning); };
        view = std::make_unique<WebView>(std::move(options));
    }

    bool loaded() {
        return brisel::test::pumpUntil([this] { return !loads.empty() || !goneReasons.empty(); }, patience) && !loads.empty();
    }
};

struct Spare {
    pid_t helper = 0;
    pid_t pageProcess = 0;
};

// The spare started since `before`, once WebKit's web process runs in it.
Spare waitForSpare(const std::vector<pid_t>& before) {
    Spare spare;
    brisel::test::pumpUntil(
        [&] {
            const auto helpers = helpersStartedSince(before);
            const auto processes = helpers.size() == 1 ? childProcesses(helpers.front(), pageProcessName) : std::vector<pid_t>();
            if (processes.size() != 1)
                return false;
            spare = { helpers.front(), processes.front() };
            return true;
        },
        patience);
    return spare;
}

// The spare that starts once a first view has come and gone, with its web process.
Spare spareAfterAView(const std::vector<pid_t>& before) {
    {
        Page first;
        EXPECT_TRUE(first.loaded());
    }
    return waitForSpare(before);
}

TEST(SpareHelper, NoneStartsBeforeTheProcessHasMadeAView) {
    const auto before = childProcesses(getpid(), "brisel-webview-");
    const auto keeper = WebView::keepSpareHelper(viewSettings());
    ASSERT_NE(keeper, nullptr);
    brisel::test::pumpFor(3s);
    EXPECT_TRUE(helpersStartedSince(before).empty());
}

TEST(SpareHelper, NoneStartsWithoutADisplay) {
    const std::string display = std::getenv("DISPLAY");
    const auto before = childProcesses(getpid(), "brisel-webview-");
    const auto keeper = WebView::keepSpareHelper(viewSettings());
    unsetenv("DISPLAY");
    {
        Page page;   // its own helper finds no display and ends
        EXPECT_FALSE(page.loaded());
    }
    const auto started = helpersStartedSince(before);
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_TRUE(started.empty()) << "a spare started without a display";
}

TEST(SpareHelper, AViewMadeWhileTheSpareRunsShowsItsPageInTheSparesWebProcess) {
    const auto before = childProcesses(getpid(), "brisel-webview-");
    const auto keeper = WebView::keepSpareHelper(viewSettings());
    ASSERT_NE(keeper, nullptr);
    const auto spare = spareAfterAView(before);
    ASSERT_NE(spare.helper, 0) << "no spare with a web process started";

    Page page;
    ASSERT_TRUE(page.loaded()) << (page.goneReasons.empty() ? "" : page.goneReasons.front());
    EXPECT_EQ(page.loads.front(), pageAddress);
    EXPECT_EQ(childProcesses(spare.helper, pageProcessName), std::vector<pid_t> { spare.pageProcess });

    // The blank page the spare started on is no page to go back to.
    page.view->evaluateJavascript("history.pushState({}, '', '/second')");
    ASSERT_TRUE(brisel::test::pumpUntil([&] { return page.view->canGoBack(); }, patience));
    page.view->evaluateJavascript("history.back()");
    ASSERT_TRUE(brisel::test::pumpUntil([&] { return page.view->canGoForward(); }, patience));
    EXPECT_FALSE(page.view->canGoBack());

    // The view lives in the spare: the spare's end is the view's.
    kill(spare.helper, SIGKILL);
    EXPECT_TRUE(brisel::test::pumpUntil([&] { return !page.goneReasons.empty(); }, patience)) << "the view was not in the spare";
}

TEST(SpareHelper, TwoViewsMadeAtOnceWhileTheSpareRunsBothShowTheirPages) {
    const auto before = childProcesses(getpid(), "brisel-webview-");
    const auto keeper = WebView::keepSpareHelper(viewSettings());
    ASSERT_NE(spareAfterAView(before).helper, 0) << "no spare with a web process started";

    Page first, second;
    EXPECT_TRUE(first.loaded());
    EXPECT_TRUE(second.loaded());
    EXPECT_EQ(first.loads, std::vector<std::string> { pageAddress });
    EXPECT_EQ(second.loads, std::vector<std::string> { pageAddress });
}

TEST(SpareHelper, AViewThatGoesLeavesANewSpareAndTheSpareEndsWithTheLastKeeper) {
    const auto before = childProcesses(getpid(), "brisel-webview-");
    auto keeper = WebView::keepSpareHelper(viewSettings());
    auto secondKeeper = WebView::keepSpareHelper(viewSettings());
    const auto taken = spareAfterAView(before);
    ASSERT_NE(taken.helper, 0) << "no spare with a web process started";
    auto page = std::make_unique<Page>();
    ASSERT_TRUE(page->loaded());
    page.reset();
    EXPECT_FALSE(processExists(taken.helper));

    const auto spare = waitForSpare(before);
    ASSERT_NE(spare.helper, 0) << "no new spare after the view went";
    secondKeeper.reset();
    EXPECT_TRUE(processExists(spare.helper));
    keeper.reset();
    EXPECT_FALSE(processExists(spare.helper)) << "the spare was not ended and reaped";
    EXPECT_TRUE(helpersStartedSince(before).empty());
    EXPECT_TRUE(brisel::test::pumpUntil([&] { return !processExists(spare.pageProcess); }, patience));
}

// A spare stopped (as a hung one would be) before a view takes it: the view waits for its answer, then
// ends it and shows its page in a helper of its own, with a warning; a stopped spare that dies meanwhile
// is replaced at once.
TEST(SpareHelper, ASpareThatDoesNotAnswerIsEndedAndTheViewShowsItsPageInAHelperOfItsOwn) {
    struct Case { bool killedWhileWaited; const char* warning; };
    const Case cases[] = { { false, "The spare web view helper did not answer within 2 s and was ended: the view started a helper of its own" },
                           { true, "The spare web view helper ended before it answered (the web view helper was ended by signal 9" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        const auto before = childProcesses(getpid(), "brisel-webview-");
        const auto keeper = WebView::keepSpareHelper(viewSettings());
        const auto spare = spareAfterAView(before);
        ASSERT_NE(spare.helper, 0) << "no spare with a web process started";
        ASSERT_EQ(kill(spare.helper, SIGSTOP), 0);

        Page page;
        if (c.killedWhileWaited)
            kill(spare.helper, SIGKILL);
        ASSERT_TRUE(page.loaded()) << (page.goneReasons.empty() ? "" : page.goneReasons.front());
        EXPECT_EQ(page.loads, std::vector<std::string> { pageAddress });
        ASSERT_EQ(page.warnings.size(), 1u);
        EXPECT_EQ(page.warnings.front().rfind(c.warning, 0), 0u) << page.warnings.front();
        EXPECT_FALSE(processExists(spare.helper)) << "the spare was not ended and reaped";
        EXPECT_TRUE(brisel::test::pumpUntil([&] { return !processExists(spare.pageProcess); }, patience)) << "the spare's web process lives on";
    }
}

} // namespace
