/*
 * Calls the page functions that reach the network or the browser, with a loopback server answering
 * the posts. Posts are answered later through the message loop, so settle() starts one and pumps
 * the loop until its Answer is filled in; functions that answer at once go through page.call().
 * Failures come back as error texts, whereas an HTTP error status counts as an ordinary answer.
 * EditorPage adds a real editor for the function that needs a visible UI.
 */
#include "PageFixture.h"

#include <plugin-core/webview/IntegrationAudioProcessorEditor.h>

#include <LoopbackServer.h>
#include <MessageLoop.h>

#include <gtest/gtest.h>

namespace {

using namespace brisel::test;

// Builds the JSON array text that a page call takes, which saves escaping addresses and nested
// JSON by hand.
std::string arguments(std::initializer_list<choc::value::Value> values) {
    auto args = choc::value::createEmptyArray();
    for (const auto& v : values)
        args.addArrayElement(v);
    return choc::json::toString(args);
}

struct PostServer : LoopbackServer {
    PostServer() {
        server.Post("/ok", [](const httplib::Request& q, httplib::Response& r) { r.set_content("got " + q.body, "application/json"); });
        server.Post("/missing", [](const httplib::Request&, httplib::Response& r) {
            r.status = 404;
            r.set_content("no such page", "text/html");
        });
        server.Post("/hang", [this](const httplib::Request&, httplib::Response& r) {
            waitForRelease();
            r.set_content("late", "text/plain");
        });
        start();
    }
};

// The message loop has to be pumped here, since blocking this thread would also hold up the
// answer. On a timeout the failure is recorded and the unanswered, empty Answer is returned, so
// callers can read it without a null check.
std::shared_ptr<Answer> settle(PageFixture& page, const std::string& name, const std::string& args) {
    auto answer = page.start(name, args);
    EXPECT_TRUE(pumpUntil([&] { return answer->answered; }, std::chrono::seconds(20))) << name << args;
    return answer;
}

TEST(NetworkBindings, PostsAnswerStatusAndBodyWhateverTheStatus) {
    PageFixture page;
    PostServer s;
    const auto ok = settle(page, "__proxyPostRequest__", arguments({ s.url("/ok"), "{\"a\":1}" }));
    EXPECT_EQ(ok->error, "");
    // The value is itself JSON text, so the quotes in the echoed body come back escaped.
    EXPECT_EQ(ok->value, R"({"body":"got {\"a\":1}","status":200})");
    const auto missing = settle(page, "__proxyPostRequest__", arguments({ s.url("/missing"), "{}" }));
    EXPECT_EQ(missing->value, R"({"body":"no such page","status":404})");

    auto form = choc::value::createObject("");
    form.setMember("name", "a b");
    const auto posted = settle(page, "__proxyPostFormDataRequest__", arguments({ s.url("/ok"), form }));
    // The form object was sent URL-encoded: the space in "a b" became a plus sign.
    EXPECT_EQ(posted->value, R"({"body":"got name=a+b","status":200})");
}

TEST(NetworkBindings, PostFailuresAndArgumentErrorsAnswerTheirTexts) {
    PageFixture page;
    PostServer s;
    // Only the start is compared, as the connection failures end in a reason that depends on the
    // system.
    struct Case { const char* name; std::string args; std::string errorStart; };
    const std::string refused = "http://127.0.0.1:1/x";
    // The two functions treat a wrong second argument differently. The plain post rejects 5 as not
    // being a string, while the form post reports it in the words of a failed connection, even
    // though the server is reachable.
    const Case cases[] = {
        { "__proxyPostRequest__", arguments({ s.url("/ok") }), "Invalid arguments" },
        { "__proxyPostRequest__", arguments({ s.url("/ok"), 5 }), "Value is not a string" },
        { "__proxyPostRequest__", arguments({ 5, "{}" }), "Value is not a string" },
        { "__proxyPostRequest__", arguments({ refused, "{}" }), "Failed to connect to " + refused + ": " },
        { "__proxyPostRequest__", arguments({ "file:///etc/passwd", "{}" }), "Failed to connect to file:///etc/passwd: " },
        { "__proxyPostFormDataRequest__", arguments({ s.url("/ok"), 5 }), "Failed to connect to " + s.url("/ok") + ": " },
        { "__proxyPostFormDataRequest__", arguments({ s.url("/ok"), "{}", 3 }), "Invalid arguments" },
        { "__proxyPostFormDataRequest__", arguments({ 1, "{}" }), "Value is not a string" },
    };
    for (const auto& c : cases) {
        const auto answer = settle(page, c.name, c.args);
        EXPECT_EQ(answer->error.substr(0, c.errorStart.size()), c.errorStart) << c.name << c.args << " -> " << answer->error;
        EXPECT_GT(answer->error.size(), c.errorStart.size() - 1) << c.args;
    }
}

TEST(NetworkBindings, AClosingProcessorEndsAPostThatGetsNoAnswer) {
    PostServer s;
    auto page = std::make_unique<PageFixture>();
    // The server is declared before the page and still holds back its answer when the page closes,
    // so closing must break off the request and not wait for it. The Answer is shared and outlives
    // the page.
    const auto answer = page->start("__proxyPostRequest__", arguments({ s.url("/hang"), "{}" }));
    pumpFor(std::chrono::milliseconds(300));   // the request is waiting for its answer
    const auto closing = std::chrono::steady_clock::now();
    page.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(1));
}

struct EditorPage : PageFixture {
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    EditorPage()
        : PageFixture({ .editorFactory = [](brisel::IntegrationAudioProcessor& p) -> juce::AudioProcessorEditor* {
              return new brisel::IntegrationAudioProcessorEditor(p, {});
          } }) {}
    // The processor must forget the editor before the editor is deleted. This body runs ahead of
    // the destruction of the editor member and of the base that owns the processor, so both are
    // still alive here.
    ~EditorPage() {
        if (editor)
            processor->editorBeingDeleted(editor.get());
    }
};

TEST(NetworkBindings, TheBrowserOpensOnlyWebAddressesAndOnlyWithAnEditor) {
    EditorPage page;
    // No arguments are passed, yet the hidden UI is what gets reported: the editor is checked
    // before the arguments.
    EXPECT_EQ(page.call("__openInExternalBrowser__").error, "don't try opening an external browser when the UI is hidden!");
    EXPECT_EQ(page.call("__openInExternalBrowser__", arguments({ "https://example.com" })).error,
              "don't try opening an external browser when the UI is hidden!");
    page.editor.reset(page.processor->createEditorIfNeeded());
    ASSERT_NE(page.processor->getActiveEditor(), nullptr);
    EXPECT_EQ(page.call("__openInExternalBrowser__").error, "Invalid arguments");
    EXPECT_EQ(page.call("__openInExternalBrowser__", "[5]").error, "Invalid arguments");
    // Addresses of other schemes are not an error to the page; it gets false and an empty error
    // text.
    for (const char* url : { "file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/", "$(touch /tmp/x)" }) {
        const auto answer = page.call("__openInExternalBrowser__", arguments({ url }));
        EXPECT_EQ(answer.error, "") << url;
        EXPECT_EQ(answer.value, "false") << url;
    }
}

TEST(NetworkBindings, ViewFunctionsAnswerAtOnce) {
    PageFixture page;
    EXPECT_EQ(page.call("__clearCookies__").value, "true");
    EXPECT_EQ(page.call("__getNavigationAvailability__").value, R"({"canGoBack":false,"canGoForward":false})");
    EXPECT_EQ(page.call("__getBaseUrlForNativeFetch__").value, "\"brisel-plugin://pellix.brisel.local\"");

    choc::ui::WebViewAccess::state(*page.view).native = false;   // the native part is gone
    EXPECT_EQ(page.call("__clearCookies__").value, "false");
}

} // namespace
