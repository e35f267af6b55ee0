/*
 * Checks how a processor's saved state survives going in and out, and what the page is told about
 * it, followed by short cases on bus layouts, separate instances and editor creation. A chunk goes
 * in through the fixture's restore and is read back through chunk, while the fixture's tap
 * collects the scripts sent to the page. The tap keeps growing during a case, so one that counts
 * scripts after a setup step clears it first. The expected JSON is compared as exact text, so
 * member order and spacing matter too.
 */
#include "ProcessorFixture.h"

#include <plugin-core/core/StateJson.h>

#include <gtest/gtest.h>

namespace {

using brisel::test::ProcessorFixture;
using brisel::test::stateScript;

TEST(ProcessorState, StartsEmptyAndRoundTripsTheChunk) {
    ProcessorFixture f;
    EXPECT_EQ(f.chunk(), R"({"appState":null,"graphState":""})");

    struct Case { std::string chunk; std::string readBack; };
    // The cases run in turn on one processor, so each restore must also replace what the last one
    // left: the number 5 as graph reads back as "" and not as the "[]" of the case before. A chunk
    // without an appState member is taken whole as the page's state.
    const Case cases[] = {
        { R"({"appState":{"a":1},"graphState":"[]"})", R"({"appState":{"a":1},"graphState":"[]"})" },
        { R"({"appState":{"a":1},"graphState":5})", R"({"appState":{"a":1},"graphState":""})" },
        { R"([1,2])", R"({"appState":[1,2],"graphState":""})" },
        { R"({"a":1})", R"({"appState":{"a":1},"graphState":""})" },
        { "{\"appState\":\"\xc3\xa9\",\"graphState\":\"\"}", "{\"appState\":\"\xc3\xa9\",\"graphState\":\"\"}" },
    };
    for (const auto& c : cases) {
        f.restore(c.chunk);
        EXPECT_EQ(f.chunk(), c.readBack) << c.chunk;
    }
}

// The edition's initial graph is what a new instance stores, and what a restored chunk that brings no
// graph gets (a project saved before a page stored one); a graph the chunk brings replaces it.
TEST(ProcessorState, ChunkWithoutAGraphTakesTheInitialGraph) {
    ProcessorFixture f({ .initialGraphState = "[[5]]" });
    EXPECT_EQ(f.chunk(), R"({"appState":null,"graphState":"[[5]]"})");

    struct Case { std::string chunk; std::string readBack; };
    const Case cases[] = {
        { R"({"appState":{"a":1},"graphState":"[]"})", R"({"appState":{"a":1},"graphState":"[]"})" },
        { R"({"appState":{"a":1},"graphState":""})", R"({"appState":{"a":1},"graphState":"[[5]]"})" },
        { R"({"appState":{"a":2},"graphState":5})", R"({"appState":{"a":2},"graphState":"[[5]]"})" },
        { R"({"appState":3})", R"({"appState":3,"graphState":"[[5]]"})" },
        { R"([1,2])", R"({"appState":[1,2],"graphState":"[[5]]"})" },
    };
    // Falling back means the initial graph, not the current one: the second chunk's empty graph
    // gives "[[5]]" although the first case had just stored "[]".
    for (const auto& c : cases) {
        f.restore(c.chunk);
        EXPECT_EQ(f.chunk(), c.readBack) << c.chunk;
    }
}

TEST(ProcessorState, RestoredStateIsSentToThePage) {
    ProcessorFixture f;
    f.restore(R"({"appState":{"a":1},"graphState":"[]"})");
    // One restore sends one script, and it carries the page's state without the graph.
    ASSERT_EQ(f.tap.scripts.size(), 1u);
    EXPECT_EQ(f.tap.scripts[0], stateScript(R"({"a":1})"));
}

TEST(ProcessorState, ChunksThatAreNotUsableChangeNothingAndSendNothing) {
    ProcessorFixture f;
    f.restore(R"({"appState":{"keep":true},"graphState":"g"})");
    // The setup restore has sent a script of its own; without this the final check for silence
    // would fail.
    f.tap.scripts.clear();
    const std::string before = f.chunk();

    // The brackets balance, so this is valid JSON and only its depth can get it refused. It is
    // tried both bare and inside appState.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string bad[] = { "", "not json", "{\"appState\":1,}", deep, "{\"appState\":" + deep + "}" };
    for (const auto& chunk : bad) {
        f.restore(chunk);
        EXPECT_EQ(f.chunk(), before) << chunk.substr(0, 30);
    }
    EXPECT_TRUE(f.tap.scripts.empty());
}

// Arrays inside each other, the innermost empty: a depth of 3 gives [[[]]].
std::string nested(int depth) {
    return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

// Whatever a restore accepts or the page builds, the chunk written back restores to the same state.
TEST(ProcessorState, AcceptedAndBuiltStateRoundTripsAtTheDepthBound) {
    using brisel::maxStateNestingDepth;
    // The bound applies to the chunk as written, where the appState wrapper adds a level. A bare
    // state of the full depth would be written one level over the bound and then fail to restore,
    // so it is refused on the way in.
    struct Case { std::string chunk; bool accepted; };
    const Case cases[] = {
        { nested(maxStateNestingDepth - 1), true },   // the page's whole state: written one level deeper
        { nested(maxStateNestingDepth), false },
        { R"({"appState":)" + nested(maxStateNestingDepth - 1) + "}", true },
        { R"({"appState":)" + nested(maxStateNestingDepth) + "}", false },
    };
    for (const auto& c : cases) {
        ProcessorFixture f;
        f.restore(c.chunk);
        const auto written = f.chunk();
        // A refused chunk leaves a new instance at its empty state, so any other text means it was
        // accepted.
        EXPECT_EQ(written != R"({"appState":null,"graphState":""})", c.accepted) << c.chunk.substr(0, 20);
        ProcessorFixture again;
        again.restore(written);
        EXPECT_EQ(again.chunk(), written) << c.chunk.substr(0, 20);
    }

    ProcessorFixture f;
    // The object counts as one level, so member(d) is d deep. Under its key in the state, inside
    // the chunk, it ends up d + 2 deep: the bound minus 2 just fits, the bound minus 1 does not.
    const auto member = [](int depth) { return "{\"m\":" + nested(depth - 1) + "}"; };
    f.processor->pushState("k", member(maxStateNestingDepth - 2));
    EXPECT_THROW(f.processor->pushState("deeper", member(maxStateNestingDepth - 1)), std::runtime_error);
    EXPECT_THROW(f.processor->pushState("deeper", member(100000)), std::runtime_error);
    const auto written = f.chunk();
    // A push refused for depth leaves no trace of its key, unlike a push of a non-object, which
    // leaves an empty member.
    EXPECT_EQ(written.find("deeper"), std::string::npos);
    ProcessorFixture again;
    again.restore(written);
    EXPECT_EQ(again.chunk(), written);
}

TEST(ProcessorState, AChunkOverTheSizeLimitIsIgnored) {
    brisel::test::ProcessorOptions options;
    options.maxStateChunkBytes = 64;
    ProcessorFixture f(options);
    // The text around the filler takes 37 bytes, so 27 letters make exactly 64, which is still
    // accepted. The second chunk has 28 letters, 65 bytes, and a different letter, so accepting it
    // would show.
    const std::string fits = R"({"appState":{"a":")" + std::string(64 - 37, 'x') + R"("},"graphState":""})";
    ASSERT_EQ(fits.size(), 64u);
    f.restore(fits);
    EXPECT_EQ(f.chunk(), fits);
    f.restore(R"({"appState":{"a":")" + std::string(64 - 36, 'y') + R"("},"graphState":""})");
    EXPECT_EQ(f.chunk(), fits);
}

TEST(ProcessorState, DisabledStateLeavesTheBlockAndIgnoresRestores) {
    ProcessorFixture f({ .stateEnabled = false });
    juce::MemoryBlock block("untouched", 9);
    f.processor->getStateInformation(block);
    EXPECT_EQ(block.toString(), "untouched");
    f.restore(R"({"appState":{"a":1}})");
    EXPECT_TRUE(f.tap.scripts.empty());
    EXPECT_EQ(f.processor->getStateString(), "null");
}

TEST(ProcessorState, PushStateMergesOneLevelAndSendsOnlyTheChange) {
    ProcessorFixture f;
    f.restore(R"({"appState":{"ui":{"zoom":1,"tab":"a"}},"graphState":""})");
    f.tap.scripts.clear();
    // Only zoom is replaced and tab stays, because the members of the pushed object are merged
    // into those under the key. The script holds just the pushed part, so the page has to merge it
    // likewise.
    f.processor->pushState("ui", R"({"zoom":2})");
    EXPECT_EQ(f.processor->getStateString(), R"({"ui":{"tab":"a","zoom":2}})");
    ASSERT_EQ(f.tap.scripts.size(), 1u);
    EXPECT_EQ(f.tap.scripts[0], stateScript(R"({"ui":{"zoom":2}})"));

    // Text that does not parse is dropped without an exception or a script, whereas valid JSON of
    // the wrong kind throws.
    f.processor->pushState("ui", "not json");
    EXPECT_EQ(f.tap.scripts.size(), 1u);
}

TEST(ProcessorState, KeysThatAreNotValidTextAreSentAndSavedWithReplacementCharacters) {
    ProcessorFixture f;
    ASSERT_NO_THROW(f.processor->pushState("k\xff", R"({"a":1})"));
    ASSERT_EQ(f.tap.scripts.size(), 1u);
    // The byte ff cannot occur in UTF-8; it becomes U+FFFD, the three bytes ef bf bd.
    EXPECT_EQ(f.tap.scripts[0], stateScript("{\"k\xef\xbf\xbd\":{\"a\":1}}"));
    EXPECT_EQ(f.chunk(), "{\"appState\":{\"k\xef\xbf\xbd\":{\"a\":1}},\"graphState\":\"\"}");
    f.restore(f.chunk());   // what was saved reads back
    EXPECT_EQ(f.processor->getStateString(), "{\"k\xef\xbf\xbd\":{\"a\":1}}");
}

TEST(ProcessorState, PushStateOfANonObjectFailsAndLeavesAnEmptyMember) {
    ProcessorFixture f;
    // The text parses, but a number has no members to merge. The key's empty object is already in
    // place when the merge throws, and it stays there unsent until the whole state is dispatched.
    EXPECT_THROW(f.processor->pushState("k", "5"), nlohmann::json::type_error);
    EXPECT_EQ(f.processor->getStateString(), R"({"k":{}})");
    EXPECT_TRUE(f.tap.scripts.empty());
    f.processor->dispatchCurrentState();
    ASSERT_EQ(f.tap.scripts.size(), 1u);
    EXPECT_EQ(f.tap.scripts[0], stateScript(R"({"k":{}})"));
}

TEST(ProcessorBuses, AcceptsMatchingStereoAndMonoOnlyWhereAllowed) {
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool instrument, analyzer; };
    // Equal input and output are not enough: matching 5.1 is refused by both. Allowing mono adds
    // the mono pair alone, not a mix of stereo and mono.
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true, true },
        { Set::mono(), Set::mono(), false, true },
        { Set::stereo(), Set::mono(), false, false },
        { Set::disabled(), Set::stereo(), false, false },
        { Set::create5point1(), Set::create5point1(), false, false },
    };
    ProcessorFixture instrument;
    ProcessorFixture analyzer({ .allowMono = true });
    for (const auto& c : cases) {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(instrument.processor->checkBusesLayoutSupported(layout), c.instrument) << c.out.getDescription();
        EXPECT_EQ(analyzer.processor->checkBusesLayoutSupported(layout), c.analyzer) << c.out.getDescription();
    }
}

TEST(ProcessorInstances, HaveSeparateStateAndBuses) {
    // Both live at once, so state or an event bus shared between instances would show up in the
    // second.
    ProcessorFixture first, second;
    first.restore(R"({"appState":1,"graphState":""})");
    EXPECT_EQ(first.tap.scripts.size(), 1u);
    EXPECT_TRUE(second.tap.scripts.empty());
    EXPECT_EQ(second.chunk(), R"({"appState":null,"graphState":""})");
}

TEST(ProcessorEditor, AFailingEditorFactoryGivesNoEditorInsteadOfAnException) {
    ProcessorFixture empty;
    EXPECT_EQ(empty.processor->createEditor(), nullptr);
    // The exception must end inside createEditor; the caller sees the same null as when no factory
    // was given.
    ProcessorFixture throwing({ .editorFactory = [](brisel::IntegrationAudioProcessor&) -> juce::AudioProcessorEditor* {
        throw std::runtime_error("no editor");
    } });
    EXPECT_EQ(throwing.processor->createEditor(), nullptr);
}

} // namespace
