#include <choc/ui/BindingTable.h>

#include <choc/ui/BindingScript.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using choc::ui::BindingTable;
using choc::ui::makeReplyScript;
using choc::ui::WebView;
namespace value = choc::value;

struct Sent {
    std::vector<std::string> scripts;
    BindingTable::SendScript sender() {
        return [this](const std::string& script) { scripts.push_back(script); };
    }
};

TEST(BindingTable, ACallReachesItsFunctionWhichAnswersOnce) {
    BindingTable table;
    Sent sent;
    std::string received;
    WebView::ReplyFn kept;
    EXPECT_TRUE(table.bind("__echo__", [&](const value::ValueView& args, WebView::ReplyFn reply) {
        received = std::string(args[size_t { 0 }].getString());
        reply(args[size_t { 1 }], "");
        reply(value::Value("again"), "");
        kept = reply;
    }));
    table.dispatch(R"({"id":3,"fn":"__echo__","params":["hello",5]})", sent.sender());
    EXPECT_EQ(received, "hello");
    kept(value::Value("later"), "");
    EXPECT_EQ(sent.scripts, std::vector<std::string> { makeReplyScript(3, value::Value(std::int64_t { 5 }), "") });
}

TEST(BindingTable, AFunctionMayAnswerLater) {
    BindingTable table;
    Sent sent;
    WebView::ReplyFn kept;
    table.bind("__later__", [&](const value::ValueView&, WebView::ReplyFn reply) { kept = std::move(reply); });
    table.dispatch(R"({"id":4,"fn":"__later__","params":[]})", sent.sender());
    EXPECT_TRUE(sent.scripts.empty());
    kept(value::Value(), "it went wrong");
    EXPECT_EQ(sent.scripts, std::vector<std::string> { makeReplyScript(4, {}, "it went wrong") });
}

TEST(BindingTable, CallsThatCannotReachAFunctionAreDroppedOrRejected) {
    BindingTable table;
    int calls = 0;
    table.bind("__known__", [&](const value::ValueView&, WebView::ReplyFn reply) {
        ++calls;
        reply({}, "");
    });
    struct Case {
        const char* text;
        const char* rejection;   // nullptr: dropped, nothing answers
    };
    const Case cases[] = {
        { R"({"id":5,"fn":"__unknown__","params":[]})", nullptr },
        { "{broken", nullptr },
        { R"({"fn":"__known__","params":[]})", nullptr },
        { R"({"id":5,"fn":"__known__","params":{"a":1}})", "Invalid arguments" },
    };
    for (const auto& c : cases) {
        Sent sent;
        table.dispatch(c.text, sent.sender());
        if (c.rejection == nullptr)
            EXPECT_TRUE(sent.scripts.empty()) << c.text;
        else
            EXPECT_EQ(sent.scripts, std::vector<std::string> { makeReplyScript(5, {}, c.rejection) }) << c.text;
    }
    EXPECT_EQ(calls, 0);
}

TEST(BindingTable, AnExceptionLeavingAFunctionRejectsTheCallWithItsMessage) {
    BindingTable table;
    table.bind("__throws__", [](const value::ValueView& args, WebView::ReplyFn) { (void) args[size_t { 3 }]; });
    table.bind("__silent__", [](const value::ValueView&, WebView::ReplyFn) { throw std::runtime_error(""); });
    table.bind("__answersThenThrows__", [](const value::ValueView&, WebView::ReplyFn reply) {
        reply(value::Value(true), "");
        throw std::runtime_error("too late");
    });
    Sent sent;
    table.dispatch(R"({"id":6,"fn":"__throws__","params":[]})", sent.sender());
    table.dispatch(R"({"id":7,"fn":"__silent__","params":[]})", sent.sender());
    table.dispatch(R"({"id":8,"fn":"__answersThenThrows__","params":[]})", sent.sender());
    EXPECT_EQ(sent.scripts, (std::vector<std::string> { makeReplyScript(6, {}, "Index out of range"),
                                                        makeReplyScript(7, {}, "Unknown error"),
                                                        makeReplyScript(8, value::Value(true), "") }));
}

TEST(BindingTable, BindingANameAgainReplacesItsFunction) {
    BindingTable table;
    Sent sent;
    EXPECT_TRUE(table.bind("__f__", [](const value::ValueView&, WebView::ReplyFn reply) { reply(value::Value("old"), ""); }));
    EXPECT_FALSE(table.bind("__f__", [](const value::ValueView&, WebView::ReplyFn reply) { reply(value::Value("new"), ""); }));
    table.dispatch(R"({"id":9,"fn":"__f__"})", sent.sender());
    EXPECT_EQ(sent.scripts, std::vector<std::string> { makeReplyScript(9, value::Value("new"), "") });
}

} // namespace
