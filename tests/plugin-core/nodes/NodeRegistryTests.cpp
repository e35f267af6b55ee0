#include <plugin-core/nodes/BeatTimeNode.h>
#include <plugin-core/nodes/Runtime.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using brisel::BeatTimeNode;

struct BeatTimeRig {
    BeatTimeNode<float> node { 1, 48000, 64 };
    std::vector<float> bpm = std::vector<float>(64, 120.0f), run = std::vector<float>(64, 1.0f),
                       reset = std::vector<float>(64, 0.0f), out = std::vector<float>(64, -1.0f);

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
    for (int k : { 0, 1, 63 })
        EXPECT_FLOAT_EQ(rig.out[static_cast<size_t>(k)], static_cast<float>(k / 24000.0)) << k;
}

TEST(BeatTimeNode, FewerThanThreeChildrenOutputZerosAndKeepTheCount) {
    BeatTimeRig rig;
    rig.process(3);
    rig.process(2);
    EXPECT_EQ(rig.out[10], 0.0f);
    rig.process(3);
    EXPECT_FLOAT_EQ(rig.out[0], static_cast<float>(64 / 24000.0));
}

TEST(BeatTimeNode, TheRunGateIsReadOncePerBlockAndResetsTakeEffectAtTheirSample) {
    BeatTimeRig rig;
    std::fill(rig.run.begin(), rig.run.begin() + 32, 0.0f);   // rises mid-block: ignored this block
    rig.process(3);
    EXPECT_EQ(rig.out[63], 0.0f);

    std::fill(rig.run.begin(), rig.run.end(), 1.0f);
    std::fill(rig.run.begin() + 32, rig.run.end(), 0.0f);      // falls mid-block: counts to the end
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
    EXPECT_NO_THROW(runtime.registerCustomNodes());
    EXPECT_EQ(runtime.applyInstructions(elem::js::parseJSON(R"([[0,1,"brisel::beat_time"],[3,1,"foo",1],[5]])").getArray()), 0);
}

} // namespace
