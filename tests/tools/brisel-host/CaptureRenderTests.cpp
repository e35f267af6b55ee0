// Capture nodes through the real bundle, as a host meets them: a graph of more captures than the node
// memory budget holds is refused with the budget's answer.

#include "RenderCommandFixtures.h"

#include <string>

namespace {

using namespace brisel::host::test;

// `count` capture nodes, each recording two ramps of its own frequencies with a gate of 1 at 120 BPM,
// summed under a root of the left channel; ids from 100 on, clear of the graphs played before.
std::string captureGraph(int count) {
    std::string json = R"([[0,100,"root"],[3,100,"channel",0],[0,101,"add"],[2,100,101,0],[0,102,"const"],[3,102,"value",1],)"
                       R"([0,103,"const"],[3,103,"value",120])";
    for (int k = 0; k < count; ++k) {
        const int id = 110 + 5 * k;
        json += ",[0," + std::to_string(id) + ",\"brisel::capture\"],[2,101," + std::to_string(id) + ",0]";
        for (int ramp = 1; ramp <= 2; ++ramp) {
            const auto phasor = std::to_string(id + ramp), frequency = std::to_string(id + 2 + ramp);
            json += ",[0," + phasor + ",\"phasor\"],[0," + frequency + ",\"const\"],[3," + frequency + ",\"value\","
                    + std::to_string(50 + 3 * k + ramp) + "],[2," + phasor + "," + frequency + ",0]";
        }
        for (int child : { 102, 103, id + 1, id + 2 })
            json += ",[2," + std::to_string(id) + "," + std::to_string(child) + ",0]";
    }
    return json + ",[4,[100]],[5]]";
}

class CaptureRender : public RenderCommand {
protected:
    void SetUp() override {
        RenderCommand::SetUp();
        setenv("XDG_CACHE_HOME", cacheHome.getFullPathName().toRawUTF8(), 1);
    }
    void TearDown() override {
        cacheHome.deleteRecursively();
        RenderCommand::TearDown();
    }

    juce::File cacheHome { juce::File::createTempFile("capture-cache") };
    juce::File userAudio = cacheHome.getChildFile("Brisel").getChildFile("user-audio");
};

// Each capture's ring holds at least a second of two channels of float (384 kB at 48 kHz): 2,000 of
// them pass the 512 MB budget whatever else a node takes.
TEST_F(CaptureRender, MoreCapturesThanTheBudgetHoldsAreRefusedWithTheBudgetsAnswer) {
    const auto captures = folder.getChildFile("captures.json");
    captures.replaceWithText(captureGraph(2000));
    const auto out = folder.getChildFile("out.wav");
    expectRefused(render(out, constFile, { "--graph-at", "0.1=" + captures.getFullPathName() }),
                  "brisel-host: the graph batch captures.json at 0.1 s failed: Invalid value for the given node property");
    const auto [code, output] = runHost({ BRISEL_HOST_PROGRAM, "offline", "--graph", captures.getFullPathName(), "--seconds", "0.5",
                                          "--out", out.getFullPathName() });
    EXPECT_EQ(code, 1u) << output;
    EXPECT_TRUE(output.startsWith("brisel-host: Failed to apply graph instructions: Invalid value for the given node property")) << output;
    EXPECT_FALSE(out.exists());
}

} // namespace
