#include "PageFixture.h"
#include "PageFunctionNames.h"

#include <plugin-core/core/StateJson.h>

#include <MessageLoop.h>

#include <algorithm>
#include <future>

#include <gtest/gtest.h>

namespace {

using brisel::test::PageFixture;

const std::string constGraph = R"(["[[0,1,\"root\"],[0,2,\"const\"],[2,1,2,0],[3,2,\"value\",1],[4,[1]],[5]]"])";

TEST(PageFunctions, AllFortyAreBoundInTheirOrder) {
    PageFixture f;
    ASSERT_EQ(brisel::test::sharedPageFunctions.size(), 40u);
    EXPECT_EQ(choc::ui::WebViewAccess::state(*f.view).bindOrder, brisel::test::sharedPageFunctions);
    f.processor->destroyWebView();
    f.processor->createWebViewIfNeeded();   // a new view is bound anew
    EXPECT_EQ(choc::ui::WebViewAccess::state(*f.view).bindOrder, brisel::test::sharedPageFunctions);
}

// An asynchronous function's answer that comes after its view closed is dropped: the page that asked
// is gone (and the reply would reach into a dead view).
TEST(PageFunctions, AnAnswerAfterTheViewClosedIsDropped) {
    PageFixture f;
    const auto answer = f.start("__getAuthCredentials__", "[]");
    f.processor->destroyWebView();
    std::promise<void> jobEnded;   // the auth jobs run in order: this one after the function's
    f.processor->runAuthJob([&] { jobEnded.set_value(); });
    ASSERT_EQ(jobEnded.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    bool posted = false;   // posted behind the function's answer
    f.processor->callAsync([&] { posted = true; });
    ASSERT_TRUE(brisel::test::pumpUntil([&] { return posted; }, std::chrono::seconds(10)));
    EXPECT_FALSE(answer->answered);

    f.processor->createWebViewIfNeeded();   // a live view gets its answer
    const auto live = f.start("__getAuthCredentials__", "[]");
    EXPECT_TRUE(brisel::test::pumpUntil([&] { return live->answered; }, std::chrono::seconds(10)));
}

TEST(PageFunctions, ApplyInstructionsAnswersEveryPath) {
    PageFixture f;
    struct Case { std::string arguments; std::string error; };
    const Case beforeRuntime[] = {
        { "[]", "Invalid arguments" },
        { constGraph.substr(0, constGraph.size() - 1) + ",1]", "Invalid arguments" },
        { constGraph, "No runtime receiver!" },
        { "[5]", "No runtime receiver!" },   // nothing is parsed without a runtime
    };
    for (const auto& c : beforeRuntime)
        EXPECT_EQ(f.call("__applyInstructions__", c.arguments).error, c.error) << c.arguments;

    f.processor->prepareToPlay(48000, 64);
    EXPECT_EQ(f.call("__applyInstructions__", constGraph).error, "");
    EXPECT_EQ(f.call("__applyInstructions__", R"(["[[0,9,\"nope\"]]"])").error, "Node type not recognized");
    const auto notText = f.call("__applyInstructions__", "[5]");
    EXPECT_TRUE(notText.answered);
    EXPECT_FALSE(notText.error.empty());   // the empty text is no JSON: the parser's message
    EXPECT_FALSE(f.call("__applyInstructions__", R"(["{}"])").error.empty());
}

TEST(PageFunctions, SnapshotRebuildAndGarbageCollection) {
    PageFixture f;
    EXPECT_EQ(f.call("__saveGraphSnapshot__", constGraph).error, "");
    EXPECT_NE(f.chunk().find("graphState\":\"[[0,1"), std::string::npos);
    EXPECT_EQ(f.call("__saveGraphSnapshot__", "[5]").error, "");   // a non-text clears it
    EXPECT_NE(f.chunk().find("\"graphState\":\"\""), std::string::npos);
    EXPECT_EQ(f.call("__saveGraphSnapshot__", "[]").error, "Invalid arguments");

    EXPECT_EQ(f.call("__gcElemRuntime__").value, "[]");   // without a runtime
    auto& scripts = brisel::test::scriptsOf(*f.view);
    const auto didRebuild = brisel::makeJavascriptCall("__didRebuildElemRuntime__", "");
    scripts.clear();
    EXPECT_EQ(f.call("__rebuildElemRuntime__", "[1,2]").error, "");
    EXPECT_EQ(std::count(scripts.begin(), scripts.end(), didRebuild), 0);   // posted, not called at once
    brisel::test::pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(std::count(scripts.begin(), scripts.end(), didRebuild), 1);

    // Nodes 4 and 5 hang under no root: only the node table holds them, so they go, in order.
    const std::string strays = R"(["[[0,1,\"root\"],[0,2,\"const\"],[0,5,\"const\"],[0,4,\"const\"],[2,1,2,0],[4,[1]],[5]]"])";
    EXPECT_EQ(f.call("__applyInstructions__", strays).error, "");
    EXPECT_EQ(f.call("__gcElemRuntime__").value, "[4,5]");
    EXPECT_EQ(f.call("__gcElemRuntime__").value, "[]");
    EXPECT_EQ(f.call("__clearAudioResourceCache__").error, "");
}

TEST(PageFunctions, StateFunctionsFollowTheJsonRules) {
    PageFixture f;
    EXPECT_EQ(f.call("__getState__").value, "\"null\"");
    struct Case { std::string arguments; std::string error; };
    const Case cases[] = {
        { "[]", "Invalid arguments" },
        { "[1, \"{}\"]", "Invalid arguments" },
        { "[\"ui\"]", "Index out of range" },
        { "[\"ui\", 2]", "Invalid arguments" },
        { "[\"ui\", \"not json\"]", "" },
        { "[\"ui\", \"{\\\"zoom\\\":2}\"]", "" },
        { "[\"deep\", \"" + std::string(brisel::maxStateNestingDepth, '[') + std::string(brisel::maxStateNestingDepth, ']') + "\"]",
          "State update is nested too deeply" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.call("__requestStateUpdate__", c.arguments).error, c.error) << c.arguments.substr(0, 30);
    EXPECT_FALSE(f.call("__requestStateUpdate__", "[\"ui\", \"5\"]").error.empty());   // the JSON library's type error
    EXPECT_EQ(f.call("__getState__").value, R"("{\"ui\":{\"zoom\":2}}")");

    // The page asks again for what it may have missed while it loaded.
    auto& scripts = brisel::test::scriptsOf(*f.view);
    scripts.clear();
    EXPECT_EQ(f.call("__requestLatestState__").error, "");
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], brisel::test::stateScript(R"({"ui":{"zoom":2}})"));

    juce::AudioProcessor::TrackProperties track;
    track.name = juce::String::fromUTF8("Bass \xe2\x99\xaf");
    track.colour = juce::Colours::red;
    f.processor->updateTrackProperties(track);
    scripts.clear();
    EXPECT_EQ(f.call("__requestTrackProperties__").error, "");
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], brisel::makeJavascriptCall("__receiveTrackProperties__",
                                                     brisel::toTemplateLiteral("{\"colour\":\"FFFF0000\",\"name\":\"Bass \xe2\x99\xaf\"}")));
}

} // namespace
