// Capture nodes through the real bundle, as a host meets them: a graph of more captures than the node
// memory budget holds is refused with the budget's answer, and a held gate's take reaches the disk
// while it grows, into a hidden file beside its target that becomes the target when the take ends.

#include "HostProcess.h"
#include "RenderCommandFixtures.h"

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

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

TEST_F(CaptureRender, AHeldGatesTakeGrowsOnDiskBesideItsTargetWhileTheHostPlays) {
    const auto captureFile = folder.getChildFile("capture.json");
    captureFile.replaceWithText(captureGraph(1));
    const auto out = folder.getChildFile("out.wav");
    // What the user-audio folder held at each round of the wait: the size of the take in progress
    // (hidden), and whether a finished file was there.
    std::vector<juce::int64> growing;
    bool finishedWhilePlaying = false;
    const auto run = brisel::test::runHostProcess(
        { BRISEL_HOST_PROGRAM, "render", instrument.getFullPathName().toStdString(), "--out", out.getFullPathName().toStdString(),
          "--graph", captureFile.getFullPathName().toStdString(), "--seconds", "4", "--rate", "48000", "--block", "256", "--real-time" },
        {}, std::chrono::seconds(120), [&](pid_t, const std::string& output) {
            if (output.find('{') != std::string::npos)
                return;   // the report: the instance is gone
            for (const auto& file : userAudio.findChildFiles(juce::File::findFiles, false)) {
                if (!file.isHidden())
                    finishedWhilePlaying = true;
                else if (growing.empty() || file.getSize() > growing.back())
                    growing.push_back(file.getSize());
            }
        });
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_FALSE(finishedWhilePlaying);
    // Grown by more than a second of 16-bit stereo between two looks while the gate was held.
    ASSERT_GE(growing.size(), 2u);
    EXPECT_GT(growing.back() - growing.front(), 48000 * 4);
    // The instance went with the take open: the take ends there, as the whole render.
    const auto files = userAudio.findChildFiles(juce::File::findFiles, false);
    ASSERT_EQ(files.size(), 1);
    EXPECT_FALSE(files[0].isHidden()) << files[0].getFullPathName();
    const auto audio = readWav(files[0]);
    ASSERT_EQ(audio.getNumChannels(), 2);
    EXPECT_EQ(audio.getNumSamples(), 4 * 48000);
    // Two ramps of 51 and 52 Hz from 0: each sample as far along its cycle as its time says.
    for (int i : { 1000, 96100, 190000 })
        for (int c = 0; c < 2; ++c) {
            const double cycles = (51.0 + c) * i / 48000.0;
            EXPECT_NEAR(audio.getSample(c, i), cycles - std::floor(cycles), 2e-3) << c << " " << i;
        }
}

} // namespace
