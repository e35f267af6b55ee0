#include <plugin-core/webview/WebView.h>

#include <TestWebView.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

namespace {

brisel::WebView makeWrapper() {
    return brisel::WebView({ L"/tmp/wv", "Brisel Plugin Pellix", "0.4.0" });
}

TEST(WebViewWrapper, ReadySignalFiresInsideCreateBeforeTheViewIsStored) {
    auto wrapper = makeWrapper();
    int ready = 0;
    bool aliveInside = true;
    auto disconnect = wrapper.listenToWebViewReady([&](choc::ui::WebView& view) {
        ++ready;
        aliveInside = wrapper.alive();
        wrapper.evaluateJavascript("lost()");
        EXPECT_EQ(wrapper.getViewHandle(), nullptr);
        view.evaluateJavascript("reached()");
        EXPECT_TRUE(brisel::test::scriptsOf(view) == std::vector<std::string> { "reached()" });
    });
    wrapper.create();
    wrapper.create();
    EXPECT_EQ(ready, 1);
    EXPECT_FALSE(aliveInside);
    EXPECT_TRUE(wrapper.alive());
    EXPECT_TRUE(wrapper.ready());
    EXPECT_NE(wrapper.getViewHandle(), nullptr);
    disconnect();
}

TEST(WebViewWrapper, OptionsCarryTheAgentSchemeAndTheLiveClipboardSwitch) {
    auto wrapper = makeWrapper();
    choc::ui::WebView* created = nullptr;
    auto disconnect = wrapper.listenToWebViewReady([&](choc::ui::WebView& view) { created = &view; });
    wrapper.create();
    ASSERT_NE(created, nullptr);
    auto& options = choc::ui::WebViewAccess::state(*created).options;
    EXPECT_EQ(options.customUserAgent.rfind("Brisel Plugin Pellix/0.4.0 (", 0), 0u) << options.customUserAgent;
    EXPECT_EQ(options.customSchemeURI, "brisel-plugin://pellix.brisel.local");
    EXPECT_FALSE(options.transparentBackground);
    EXPECT_EQ(options.backgroundColour, "#121214");
    EXPECT_FALSE(options.enableDebugMode);
    EXPECT_EQ(options.webviewDataFolder, "/tmp/wv");
    EXPECT_FALSE(options.enableClipboardKeyShortcuts());
    wrapper.enableMacOSClipboardShortcuts(true);
    EXPECT_TRUE(options.enableClipboardKeyShortcuts());
    disconnect();
}

// The view shows the bundled page's own background until the page paints, so the two must agree.
TEST(WebViewWrapper, TheViewsBackgroundIsTheBundledPagesOwn) {
    std::ifstream in(std::string(BRISEL_WEB_DIR) + "/src/page.css");
    ASSERT_TRUE(in) << "no page style to read";
    const std::string style { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    std::smatch rule;
    ASSERT_TRUE(std::regex_search(style, rule, std::regex(R"((?:^|\})\s*body\s*\{[^}]*background(?:-color)?:\s*(#[0-9a-fA-F]+))")))
        << "the page's body has no background colour";
    EXPECT_EQ(rule[1].str(), brisel::WebView::pageBackgroundColour);
}

TEST(WebViewWrapper, DestroyTellsSubscribersEveryTimeWhileTheViewIsStillHeld) {
    auto wrapper = makeWrapper();
    std::vector<bool> aliveAtDestroy;
    auto disconnect = wrapper.listenToWebViewDestroyed([&] { aliveAtDestroy.push_back(wrapper.alive()); });
    wrapper.create();
    wrapper.destroy();
    wrapper.destroy();
    EXPECT_EQ(aliveAtDestroy, (std::vector<bool> { true, false }));
    EXPECT_EQ(brisel::test::liveTestWebViews(), 0);
    disconnect();
}

TEST(WebViewWrapper, ASubscriberConnectedWhileAViewExistsWaitsForTheNextCreation) {
    auto wrapper = makeWrapper();
    wrapper.create();
    int ready = 0;
    auto disconnect = wrapper.listenToWebViewReady([&](choc::ui::WebView&) { ++ready; });
    EXPECT_EQ(ready, 0);
    wrapper.destroy();
    wrapper.create();
    EXPECT_EQ(ready, 1);
    disconnect();
}

TEST(WebViewWrapper, DisconnectAfterTheWrapperIsGoneDoesNothing) {
    std::function<void()> disconnect;
    {
        auto wrapper = makeWrapper();
        disconnect = wrapper.listenToWebViewReady([](choc::ui::WebView&) {});
    }
    EXPECT_NO_THROW(disconnect());
}

} // namespace
