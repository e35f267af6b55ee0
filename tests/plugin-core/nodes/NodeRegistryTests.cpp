/*
 * Checks the beat counter sample by sample on hand-made blocks, then which node types each kind of
 * runtime accepts, and last the paths given to user audio files. For the type checks, names
 * gathered from the node families become JSON batches of create instructions, which go to the
 * offline renderer and to the processor's runtime. The stream types are held in a list of their
 * own, because the offline renderer must refuse them while the processor must take them.
 */
#include "AudioFileTestSupport.h"
#include "../core/ProcessorFixture.h"

#include <plugin-core/core/UserAudioDirectory.h>
#include <plugin-core/nodes/BeatTimeNode.h>
#include <plugin-core/nodes/NodeFamilies.h>
#include <plugin-core/nodes/OfflineRender.h>
#include <plugin-core/nodes/Runtime.h>

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <vector>

namespace {

using brisel::BeatTimeNode;

// Holds one node and its three inputs at 120 bpm, with the run gate high and no reset. The node
// outlives each process call, so its count carries from block to block. Output starts at -1, so
// samples the node never wrote can't pass for zeros.
struct BeatTimeRig {
    BeatTimeNode<float> node { 1, 48000, 64 };
    std::vector<float> bpm = std::vector<float>(64, 120.0f), run = std::vector<float>(64, 1.0f),
                       reset = std::vector<float>(64, 0.0f), out = std::vector<float>(64, -1.0f);

    // Only the reported channel count changes with children; all three pointers stay valid. The
    // buffers hold 64 samples, so samples must not exceed that.
    void process(size_t children, size_t samples = 64) {
        const float* inputs[3] = { bpm.data(), run.data(), reset.data() };
        float* outputs[1] = { out.data() };
        elem::BlockContext<float> context;
        context.inputData = inputs;
        context.numInputChannels = children;
        context.outputData = outputs;
        context.numOutputChannels = 1;
        context.numSamples = samples;
        node.process(context);
    }
};

TEST(BeatTimeNode, CountsBeatsFromZeroAndOutputsTheValueBeforeEachStep) {
    BeatTimeRig rig;
    rig.process(3);
    // At 120 bpm and 48000 Hz a beat lasts 48000 * 60 / 120 = 24000 samples, so sample k reads k /
    // 24000 and the first reads 0.
    for (int k : { 0, 1, 63 })
        EXPECT_FLOAT_EQ(rig.out[static_cast<size_t>(k)], static_cast<float>(k / 24000.0)) << k;
}

TEST(BeatTimeNode, FewerThanThreeChildrenOutputZerosAndKeepTheCount) {
    BeatTimeRig rig;
    rig.process(3);
    rig.process(2);
    EXPECT_EQ(rig.out[10], 0.0f);
    rig.process(3);
    // The first block advanced the count by 64 samples and the two-child block by none, so this
    // one resumes at 64 / 24000, not at 0 or 128 / 24000.
    EXPECT_FLOAT_EQ(rig.out[0], static_cast<float>(64 / 24000.0));
}

TEST(BeatTimeNode, TheRunGateIsReadOncePerBlockAndResetsTakeEffectAtTheirSample) {
    BeatTimeRig rig;
    std::fill(rig.run.begin(), rig.run.begin() + 32, 0.0f);   // rises mid-block: ignored this block
    rig.process(3);
    EXPECT_EQ(rig.out[63], 0.0f);

    std::fill(rig.run.begin(), rig.run.end(), 1.0f);
    std::fill(rig.run.begin() + 32, rig.run.end(), 0.0f);      // falls mid-block: counts to the end
    // Sample 40 lies where the run gate has already fallen, so this shows that a reset works per
    // sample while the gate keeps its value from the block's start. The previous block left the
    // count at 0: sample 39 reads 39 / 24000, sample 40 reads 0 and sample 41 reads 1 / 24000.
    rig.reset[40] = 1.0f;
    rig.process(3);
    EXPECT_FLOAT_EQ(rig.out[39], static_cast<float>(39 / 24000.0));
    EXPECT_EQ(rig.out[40], 0.0f);
    EXPECT_FLOAT_EQ(rig.out[41], static_cast<float>(1 / 24000.0));
}

TEST(NodeFamilies, EveryRuntimeKnowsTheUniversalTypesAndAFamilyRunTwiceKeepsTheFirst) {
    brisel::Runtime<float> runtime(48000, 64);
    EXPECT_TRUE(runtime.hasNodeType("brisel::beat_time"));
    EXPECT_FALSE(runtime.hasNodeType("brisel::ipc_transmit"));
    // The constructor has already installed these types, so this call is the second run.
    EXPECT_NO_THROW(runtime.registerCustomNodes());
    EXPECT_EQ(runtime.applyInstructions(elem::js::parseJSON(R"([[0,1,"brisel::beat_time"],[3,1,"foo",1],[5]])").getArray()), 0);

    // A later factory for an installed name is dropped, never called.
    int calls = 0;
    runtime.installer()("brisel::beat_time", [&calls](elem::NodeId id, double rate, int block) {
        ++calls;
        return std::make_shared<BeatTimeNode<float>>(id, rate, block);
    });
    EXPECT_EQ(runtime.applyInstructions(elem::js::parseJSON(R"([[0,2,"brisel::beat_time"]])").getArray()), 0);
    EXPECT_EQ(calls, 0);
}

// Every custom type name of the families an owner installs, in installation order.
std::vector<std::string> familyTypeNames() {
    std::vector<std::string> names;
    // The generic second parameter accepts whatever factory a family passes and ignores it, so
    // names are gathered without creating a node.
    const auto collect = [&names](const std::string& type, auto&&) { names.push_back(type); };
    brisel::BriselUniversalCustomNodes<float>::forEach(collect);
    brisel::BasicElementaryAudioNodes::forEach(collect, {});
    brisel::PluginElementaryNodes::forEach(collect);
    return names;
}

// Turns each type into [0, id, type] with ids rising from firstId: two types from 1000 get ids
// 1000 and 1001. Batches sent to the same runtime need separate id ranges.
std::string createEach(const std::vector<std::string>& types, int firstId = 1) {
    auto batch = nlohmann::json::array();
    for (size_t i = 0; i < types.size(); ++i)
        batch.push_back({ 0, static_cast<int>(i) + firstId, types[i] });
    return batch.dump();
}

const std::vector<std::string> streamTypes { "brisel::ipc_transmit", "brisel::ipc_receive" };

TEST(NodeFamilies, FamiliesListUniquePrefixedNamesWithTheUniversalFamilyFirst) {
    const auto names = familyTypeNames();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "brisel::beat_time");
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    for (const auto& name : names)
        EXPECT_EQ(name.rfind("brisel::", 0), 0u) << name;
}

TEST(NodeFamilies, TheOfflineRuntimeKnowsEveryFamilyButTheStreamTypes) {
    brisel::test::TemporaryFolder temp;
    const auto out = (temp / "families.wav").getFullPathName().toStdString();
    const auto known = createEach(familyTypeNames());
    EXPECT_TRUE(brisel::renderGraphToFile({}, { out, known, 10 }).wasOk());
    // Each stream type gets its own render, since in a shared batch one refusal would hide whether
    // the other type is known.
    for (const auto& type : streamTypes)
        EXPECT_TRUE(brisel::renderGraphToFile({}, { out, createEach({ type }), 10 })
                        .getErrorMessage()
                        .startsWith("Failed to apply graph instructions")) << type;
}

TEST(NodeFamilies, TheProcessorsRuntimeKnowsEveryFamilyAfterEachRebuild) {
    brisel::test::ProcessorFixture fixture;
    fixture.processor->prepareToPlay(48000, 128);
    EXPECT_EQ(fixture.processor->elemRuntimeApplyInstructions(createEach(familyTypeNames())), 0);
    // Ids from 1000 keep clear of those the family batch has just used from 1 up.
    EXPECT_EQ(fixture.processor->elemRuntimeApplyInstructions(createEach(streamTypes, 1000)), 0);
    EXPECT_NE(fixture.processor->elemRuntimeApplyInstructions(createEach({ "brisel::not_a_type" })), 0);
    // The same batches with the same ids must apply again afterwards, so the rebuild has to
    // install every family anew.
    fixture.processor->rebuildElemRuntime();
    EXPECT_EQ(fixture.processor->elemRuntimeApplyInstructions(createEach(familyTypeNames())), 0);
    EXPECT_EQ(fixture.processor->elemRuntimeApplyInstructions(createEach(streamTypes, 1000)), 0);
}

TEST(UserAudioFiles, EachPathIsANewUuidNamedFileInTheUserAudioFolderNotCreated) {
    brisel::test::TemporaryFolder temp;
    // The environment is shared by the whole process, so the earlier value is kept and put back
    // for the tests that follow.
    const juce::String previous = juce::SystemStats::getEnvironmentVariable("XDG_RUNTIME_DIR", {});
    setenv("XDG_RUNTIME_DIR", temp.folder.getFullPathName().toRawUTF8(), 1);

    const auto folder = brisel::getUserAudioDirectory();
    const std::regex uuidName("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.wav");
    const auto first = brisel::makeUserAudioFilePath(".wav");
    // The capture provider returns a standard path rather than a JUCE file; it is converted so
    // that both routes meet the same checks.
    const juce::File second(juce::String(brisel::capturePathProvider().string()));
    for (const auto& file : { first, second }) {
        EXPECT_EQ(file.getParentDirectory(), folder);
        EXPECT_TRUE(std::regex_match(file.getFileName().toStdString(), uuidName)) << file.getFileName();
        EXPECT_FALSE(file.exists());
    }
    EXPECT_NE(first, second);
    EXPECT_TRUE(brisel::makeUserAudioFilePath(".aiff").getFileName().endsWith(".aiff"));

    // EXPECT failures don't leave the test body, so a failed check above still reaches this
    // restoration. An ASSERT there would skip it.
    if (previous.isEmpty())
        unsetenv("XDG_RUNTIME_DIR");
    else
        setenv("XDG_RUNTIME_DIR", previous.toRawUTF8(), 1);
}

} // namespace
