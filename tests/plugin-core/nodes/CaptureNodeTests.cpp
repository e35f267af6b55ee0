// The capture node: gated recordings snapped to a beat grid, written in the background and reported
// once; what it refuses, and the guards for a node without a path, a gate that never closes, a node
// destroyed while recording or writing, a collector that falls behind and a disk that fills.

#include "AudioFileTestSupport.h"

#include <PluginLogCapture.h>
#include <WavFile.h>
#include <plugin-core/nodes/CaptureNode.h>
#include <plugin-core/nodes/ThreadPool.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/mount.h>
#include <sched.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Node = brisel::CaptureNode<float>;
constexpr std::size_t blockSize = 512;

struct CaptureEvent {
    elem::js::Value source;
    std::string filename;
    double durationMs;
};

struct Rig {
    brisel::test::TemporaryFolder folder;
    int files = 0;
    std::unique_ptr<Node> node;
    std::size_t played = 0;   // frames played so far: the recorded channels are functions of it
    std::size_t pumpBlocks = 8;   // blocks between collections; 0: none while playing
    std::vector<brisel::CaptureReport> handedOn;   // what the node gave its report sink

    explicit Rig(std::size_t children, double rate = 44100, bool withPath = true) {
        brisel::CapturePathProvider provider;
        if (withPath)
            provider = [this] { return folder.folder.getChildFile("take-" + juce::String(++files) + ".wav").getFullPathName().toStdString(); };
        node = std::make_unique<Node>(1, rate, static_cast<int>(blockSize), provider,
                                      [this](brisel::CaptureReport report) { handedOn.push_back(std::move(report)); });
        EXPECT_EQ(node->setProperty("_internal:numChildren", elem::js::Value(static_cast<double>(children))), 0);
        children_ = children;
    }
    static float left(std::size_t k) { return 0.5f * std::sin(0.001f * static_cast<float>(k)); }
    static float right(std::size_t k) { return static_cast<float>(k % 1000) / 2000.0f; }

    // Plays frames with the gate given per frame; answers the outputs' first channel.
    std::vector<float> play(std::size_t frames, const std::function<float(std::size_t)>& gate) {
        std::vector<float> all;
        for (std::size_t done = 0; done < frames;) {
            const std::size_t n = std::min(blockSize, frames - done);
            std::vector<float> g(n), bpm(n, 120.0f), l(n), r(n), out0(n, -1.0f), out1(n, -1.0f);
            for (std::size_t i = 0; i < n; ++i) {
                g[i] = gate(played + i);
                l[i] = left(played + i);
                r[i] = right(played + i);
            }
            const float* inputs[4] = { g.data(), bpm.data(), l.data(), r.data() };
            float* outputs[2] = { out0.data(), out1.data() };
            elem::BlockContext<float> context;
            context.inputData = inputs;
            context.numInputChannels = children_;
            context.outputData = outputs;
            context.numOutputChannels = 2;
            context.numSamples = n;
            node->process(context);
            all.insert(all.end(), out0.begin(), out0.end());
            played += n;
            done += n;
            // The writer drains far faster than real time; the rig plays faster still, so each
            // collection lets the writer finish before the audio goes on.
            if (pumpBlocks > 0 && played % (blockSize * pumpBlocks) == 0) {
                pump();
                node->waitForWrites();
            }
        }
        return all;
    }
    std::vector<CaptureEvent> pump() {
        std::vector<CaptureEvent> events;
        elem::EventHandler handler = [&events](const std::string& type, const elem::js::Value& event) {
            EXPECT_EQ(type, "brisel.capture");
            const auto& object = event.getObject();
            events.push_back({ object.at("source"), object.at("filename").getString(), object.at("durationMs").getNumber() });
        };
        node->processEvents(handler);
        collected.insert(collected.end(), events.begin(), events.end());
        return events;
    }
    // Collects, waits for the writer, and collects the results.
    std::vector<CaptureEvent> settle() {
        pump();
        node->waitForWrites();
        pump();
        return collected;
    }

    std::size_t children_;
    std::vector<CaptureEvent> collected;
};

using brisel::test::readWav;

// The process's log, for the cases that read what the node logged.
void initializeLog() {
    static const brisel::test::TemporaryFolder logFolder;
    brisel::Log::initialize(logFolder.folder.getFullPathName().toStdString());
}

// The sample format a take was written in: bits per sample, and whether the samples are floating point.
std::pair<unsigned, bool> formatOf(const juce::File& file) {
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
    return reader ? std::pair { reader->bitsPerSample, reader->usesFloatingPointData } : std::pair { 0u, false };
}

TEST(CaptureNode, AGateHeldOneAndAHalfSecondsGivesTwoBeatsOnTheGrid) {
    Rig rig(4);
    rig.node->setProperty("quantizationBeats", elem::js::Array { 1, 2, 4 });
    rig.node->setProperty("name", elem::js::Value("take"));
    const std::size_t from = 1000, to = 1000 + 66150;   // 1.5 s at 44.1 kHz
    const auto out = rig.play(80000, [&](std::size_t k) { return k >= from && k < to ? 1.0f : 0.0f; });
    EXPECT_EQ(out[12345], Rig::left(12345));   // output 0 passes child 2 through
    const auto events = rig.settle();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].source, elem::js::Value("take"));
    EXPECT_DOUBLE_EQ(events[0].durationMs, 1000.0);
    const auto audio = readWav(juce::File(events[0].filename));
    ASSERT_EQ(audio.getNumChannels(), 2);
    ASSERT_EQ(audio.getNumSamples(), 44100);
    EXPECT_EQ(formatOf(juce::File(events[0].filename)), std::pair(16u, false)) << "16-bit integer samples";
    for (int i : { 0, 1, 22050, 44099 }) {
        EXPECT_NEAR(audio.getSample(0, i), Rig::left(from + static_cast<std::size_t>(i)), 1e-4) << i;
        EXPECT_NEAR(audio.getSample(1, i), Rig::right(from + static_cast<std::size_t>(i)), 1e-4) << i;
    }
    // Every sample lies on the 16-bit grid.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); i += 97) {
            const double steps = double(audio.getSample(c, i)) * 32768.0;
            ASSERT_EQ(steps, std::round(steps)) << c << " " << i;
        }
    EXPECT_EQ(rig.files, 1);
}

TEST(CaptureNode, WithoutAGridTheWholeRecordingIsWrittenAndAMonoChildGivesOneChannel) {
    Rig rig(3);
    rig.play(20000, [](std::size_t k) { return k >= 700 && k < 12345 ? 0.8f : 0.0f; });
    const auto events = rig.settle();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].source.isUndefined());
    const auto audio = readWav(juce::File(events[0].filename));
    EXPECT_EQ(audio.getNumChannels(), 1);
    EXPECT_EQ(audio.getNumSamples(), 12345 - 700);
    EXPECT_NEAR(audio.getSample(0, 100), Rig::left(800), 1e-4);
}

TEST(CaptureNode, TwoChildrenGiveSilenceAndNoRecording) {
    Rig rig(2);
    const auto out = rig.play(5000, [](std::size_t k) { return k < 3000 ? 1.0f : 0.0f; });
    EXPECT_EQ(out, std::vector<float>(5000, 0.0f));
    EXPECT_TRUE(rig.settle().empty());
    EXPECT_EQ(rig.files, 0);
}

TEST(CaptureNode, PropertiesRefuseWhatTheyCannotTake) {
    Rig rig(4);
    EXPECT_EQ(rig.node->setProperty("_internal:numChildren", elem::js::Value("4")), 5);
    EXPECT_EQ(rig.node->setProperty("quantizationBeats", elem::js::Array { 2 }), 0);
    EXPECT_EQ(rig.node->setProperty("quantizationBeats", elem::js::Value(8)), 0);   // ignored: the grid stays
    EXPECT_THROW(rig.node->setProperty("quantizationBeats", elem::js::Array { 1, "4" }), std::bad_variant_access);
    // 3 beats at 120 BPM recorded: the grid of {2} snaps it to 2 beats.
    rig.play(80000, [](std::size_t k) { return k < 66150 ? 1.0f : 0.0f; });
    const auto events = rig.settle();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_DOUBLE_EQ(events[0].durationMs, 1000.0);
}

// A rate no ring can follow (a host's mistake) still gives a ring of bounded size, and the node plays.
TEST(CaptureNode, ARateNoRingCanFollowStillGivesABoundedRing) {
    for (const double rate : { std::nan(""), 0.0, -48000.0, 1e12, HUGE_VAL }) {
        Node node(1, rate, static_cast<int>(blockSize), {});
        EXPECT_EQ(node.setProperty("_internal:numChildren", elem::js::Value(4.0)), 0) << rate;
        std::vector<float> gate(blockSize, 1.0f), bpm(blockSize, 120.0f), left(blockSize), right(blockSize), out0(blockSize), out1(blockSize);
        for (std::size_t i = 0; i < blockSize; ++i)
            left[i] = Rig::left(i);
        const float* inputs[4] = { gate.data(), bpm.data(), left.data(), right.data() };
        float* outputs[2] = { out0.data(), out1.data() };
        elem::BlockContext<float> context;
        context.inputData = inputs;
        context.numInputChannels = 4;
        context.outputData = outputs;
        context.numOutputChannels = 2;
        context.numSamples = blockSize;
        node.process(context);
        EXPECT_EQ(out0, left) << rate;
    }
}

TEST(CaptureNode, WithoutAPathNothingIsWrittenOrReported) {
    Rig rig(4, 44100, false);
    rig.play(30000, [](std::size_t k) { return k < 10000 ? 1.0f : 0.0f; });
    EXPECT_TRUE(rig.settle().empty());
    EXPECT_EQ(rig.folder.folder.getNumberOfChildFiles(juce::File::findFiles), 0);
}

TEST(CaptureNode, TwoPulsesBetweenCollectionsGoIntoOneFile) {
    Rig rig(3);
    // Both pulses fall within the first 8 blocks, before the rig's first collection.
    rig.play(4000, [](std::size_t k) { return (k >= 100 && k < 600) || (k >= 1000 && k < 1300) ? 1.0f : 0.0f; });
    const auto events = rig.settle();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(readWav(juce::File(events[0].filename)).getNumSamples(), 800);
}

TEST(CaptureNode, AGateThatFallsWithoutClosingCompletesOneRecordingAndStartsTheNext) {
    Rig rig(3);
    // 1 from 0 to 1500, then 0.5 until 3000: the fall at 1500 completes the first, and the second
    // counts from the first sample of that block (1024).
    rig.play(4096, [](std::size_t k) { return k < 1500 ? 1.0f : k < 3000 ? 0.5f : 0.0f; });
    const auto events = rig.settle();
    ASSERT_EQ(rig.files, 1);   // one collection: both recordings are merged into one file
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(readWav(juce::File(events[0].filename)).getNumSamples(), 1500 + (3000 - 1024));
}

TEST(CaptureNode, AGateHeldOpenIsCutAtTheLongestRecording) {
    initializeLog();
    const brisel::test::PluginLogCapture log;
    setenv("BRISEL_MAX_CAPTURE_SECONDS", "0.25", 1);
    Rig rig(3, 48000);
    rig.play(46000, [](std::size_t) { return 1.0f; });
    const auto events = rig.settle();
    unsetenv("BRISEL_MAX_CAPTURE_SECONDS");
    EXPECT_NE(log.lines().find("[info] A capture reached the longest recording (0.25"), std::string::npos) << log.lines();
    // Three full quarters are written; the fourth is still recording, beside its target.
    EXPECT_EQ(rig.folder.folder.getNumberOfChildFiles(juce::File::findFiles | juce::File::ignoreHiddenFiles), 3);
    for (int take = 1; take <= 3; ++take)
        EXPECT_EQ(readWav(rig.folder.folder.getChildFile("take-" + juce::String(take) + ".wav")).getNumSamples(), 12000) << take;
    EXPECT_EQ(rig.files, 4);
    for (const auto& event : events)
        EXPECT_DOUBLE_EQ(event.durationMs, 250.0);
    EXPECT_GE(events.size(), 1u);
}

// Bytes the allocator has handed out, small blocks and mapped ones.
std::size_t heapInUse() {
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The files beside the takes' targets that are still being written.
juce::Array<juce::File> takesInProgress(const juce::File& folder) {
    juce::Array<juce::File> hidden;
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false))
        if (file.isHidden())
            hidden.add(file);
    return hidden;
}

TEST(CaptureNode, AHeldGateStreamsItsTakeToDiskWhileItGrowsAndTheHeapStaysFlat) {
    Rig rig(4);
    const auto high = [](std::size_t) { return 1.0f; };
    const std::size_t first = 10 * 4096, more = 220 * 4096;   // about a second, then 20 more (whole collections)
    rig.play(first, high);
    rig.settle();
    const std::size_t heapBefore = heapInUse();
    rig.play(more, high);   // 7 MB of float samples, were they kept
    EXPECT_TRUE(rig.settle().empty());
    const std::size_t heapAfter = heapInUse();
    EXPECT_LT(heapAfter, heapBefore + (std::size_t(1) << 20)) << heapBefore << " -> " << heapAfter;
    const auto inProgress = takesInProgress(rig.folder.folder);
    ASSERT_EQ(inProgress.size(), 1);
    // 16-bit stereo behind a 44-byte header; at most an eighth of the ring waits to be drained.
    const auto frames = static_cast<juce::int64>(first + more);
    EXPECT_GE(inProgress[0].getSize(), 44 + 4 * (frames - 8192));
    EXPECT_EQ(rig.folder.folder.getNumberOfChildFiles(juce::File::findFiles | juce::File::ignoreHiddenFiles), 0);

    rig.play(4096, [](std::size_t) { return 0.0f; });
    const auto events = rig.settle();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_DOUBLE_EQ(events[0].durationMs, static_cast<double>(frames) / 44.1);
    EXPECT_EQ(takesInProgress(rig.folder.folder).size(), 0);
    const auto audio = readWav(juce::File(events[0].filename));
    ASSERT_EQ(audio.getNumSamples(), frames);
    for (int i : { 0, 40959, 40960, 500000, static_cast<int>(frames) - 1 }) {
        EXPECT_NEAR(audio.getSample(0, i), Rig::left(static_cast<std::size_t>(i)), 1e-4) << i;
        EXPECT_NEAR(audio.getSample(1, i), Rig::right(static_cast<std::size_t>(i)), 1e-4) << i;
    }
}

// Every commit tells each node its child count again: the same count keeps the ring and the take.
TEST(CaptureNode, AChildCountToldAgainDuringATakeKeepsTheTakeWhole) {
    Rig rig(4);
    const auto gate = [](std::size_t k) { return k >= 300 && k < 30300 ? 1.0f : 0.0f; };
    for (int round = 0; round < 20; ++round) {
        rig.play(3 * blockSize + 100, gate);   // between the rig's collections
        EXPECT_EQ(rig.node->setProperty("_internal:numChildren", elem::js::Value(4.0)), 0);
    }
    rig.play(4096, gate);
    const auto events = rig.settle();
    ASSERT_EQ(events.size(), 1u);
    const auto audio = readWav(juce::File(events[0].filename));
    ASSERT_EQ(audio.getNumSamples(), 30000);
    EXPECT_NEAR(audio.getSample(1, 29999), Rig::right(30299), 1e-4);
}

TEST(CaptureNode, ANodeDestroyedWithAWriteQueuedFinishesTheWrite) {
    juce::File written;
    {
        Rig rig(4);
        rig.play(30000, [](std::size_t k) { return k < 20000 ? 1.0f : 0.0f; });
        rig.pump();   // queues the write
        written = rig.folder / "take-1.wav";
        rig.node.reset();   // joins the writer after the queued write
        EXPECT_TRUE(written.existsAsFile());
        EXPECT_EQ(readWav(written).getNumSamples(), 20000);
    }
}

TEST(CaptureNode, ATakeEndsWhereItsGateFellThoughTheNextBeganBeforeTheCollection) {
    Rig rig(4);
    // The first collection (at 4096) finds the first take complete and the second under way.
    const auto gate = [](std::size_t k) { return (k >= 100 && k < 1100) || (k >= 2000 && k < 8000) ? 1.0f : 0.0f; };
    rig.play(4096, gate);
    rig.node->waitForWrites();   // so that the first take is reported before the second is written
    rig.play(8000, gate);
    const auto events = rig.settle();
    ASSERT_EQ(events.size(), 2u);
    const struct { std::size_t from, frames; } takes[] = { { 100, 1000 }, { 2000, 6000 } };
    for (std::size_t t = 0; t < 2; ++t) {
        const auto audio = readWav(juce::File(events[t].filename));
        ASSERT_EQ(audio.getNumSamples(), static_cast<int>(takes[t].frames)) << t;
        for (int i : { 0, 1, static_cast<int>(takes[t].frames) - 1 }) {
            EXPECT_NEAR(audio.getSample(0, i), Rig::left(takes[t].from + static_cast<std::size_t>(i)), 1e-4) << t << " " << i;
            EXPECT_NEAR(audio.getSample(1, i), Rig::right(takes[t].from + static_cast<std::size_t>(i)), 1e-4) << t << " " << i;
        }
    }
}

TEST(CaptureNode, FramesTheCollectorWasTooLateForAreLoggedWithTheirLength) {
    initializeLog();
    // The ring holds 65536 frames at 44.1 kHz: a collection after 100,000 frames has lost 34,464 of them.
    const struct { std::size_t pumpBlocks; int frames; bool warned; } cases[] = { { 8, 100000, false }, { 0, 65536, true } };
    for (const auto& c : cases) {
        const brisel::test::PluginLogCapture log;
        Rig rig(3);
        rig.pumpBlocks = c.pumpBlocks;
        rig.play(100352, [](std::size_t k) { return k < 100000 ? 1.0f : 0.0f; });
        const auto events = rig.settle();
        ASSERT_EQ(events.size(), 1u) << c.pumpBlocks;
        const auto audio = readWav(juce::File(events[0].filename));
        EXPECT_EQ(audio.getNumSamples(), c.frames) << c.pumpBlocks;
        EXPECT_NEAR(audio.getSample(0, audio.getNumSamples() - 1), Rig::left(99999), 1e-4) << c.pumpBlocks;
        const bool warned = log.lines().find("[warning] A capture lost 781.49") != std::string::npos;
        EXPECT_EQ(warned, c.warned) << log.lines();
    }
}

TEST(CaptureNode, ANodeDestroyedDuringATakeWritesItAndHandsOnItsReport) {
    // The gate still open at the end, or closed but not yet collected: either way the take is finished.
    const struct { std::size_t pumpBlocks; std::size_t gateEnd; int frames; } cases[] = {
        { 8, 40000, 29500 }, { 0, 20500, 20000 } };
    for (const auto& c : cases) {
        Rig rig(4);
        rig.node->setProperty("name", elem::js::Value("take"));
        rig.pumpBlocks = c.pumpBlocks;
        rig.play(30000, [&](std::size_t k) { return k >= 500 && k < c.gateEnd ? 1.0f : 0.0f; });
        rig.node.reset();
        ASSERT_EQ(rig.handedOn.size(), 1u) << c.gateEnd;
        EXPECT_EQ(rig.handedOn[0].source, elem::js::Value("take"));
        EXPECT_EQ(rig.handedOn[0].filename, (rig.folder / "take-1.wav").getFullPathName().toStdString());
        EXPECT_DOUBLE_EQ(rig.handedOn[0].durationMs, c.frames / 44.1);
        const auto audio = readWav(rig.folder / "take-1.wav");
        ASSERT_EQ(audio.getNumSamples(), c.frames) << c.gateEnd;
        EXPECT_NEAR(audio.getSample(1, 1234), Rig::right(1734), 1e-4);
    }
}

TEST(CaptureNode, AWriteOntoAFullDiskLeavesNoFileLogsTheReasonAndRaisesNoEvent) {
    initializeLog();
    // A tmpfs of 64 KiB in a mount namespace of this process's own; the node's writer thread, started
    // after the move, shares it.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace of our own here: " << std::strerror(errno);
    const brisel::test::PluginLogCapture log;
    Rig rig(4);
    const auto folder = rig.folder.folder.getFullPathName().toStdString();
    ASSERT_EQ(mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    rig.play(50000, [](std::size_t k) { return k < 44100 ? 1.0f : 0.0f; });   // a second of stereo: 176 kB
    const auto events = rig.settle();
    const auto left = rig.folder.folder.findChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false);
    const auto hidden = rig.folder.folder.findChildFiles(juce::File::findFilesAndDirectories, false);
    umount2(folder.c_str(), MNT_DETACH);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(left.size(), 0) << left[0].getFullPathName();
    EXPECT_EQ(hidden.size(), 0) << hidden[0].getFullPathName();
    EXPECT_NE(log.lines().find("[error] Failed to write the capture " + folder + "/take-1.wav: Failed to write audio frames: No space left on device"),
              std::string::npos) << log.lines();
}

TEST(WavFileHelper, AMissingFileFailsTheTestThatReadsItInsteadOfCrashing) {
    static brisel::test::TemporaryFolder folder;
    static juce::AudioBuffer<float> audio(1, 1);
    EXPECT_NONFATAL_FAILURE(audio = readWav(folder / "never-written.wav"), "cannot open");
    EXPECT_EQ(audio.getNumSamples(), 0);
    (folder / "not-a-wav.wav").replaceWithText("plain text");
    EXPECT_NONFATAL_FAILURE(audio = readWav(folder / "not-a-wav.wav"), "not a WAV file");
}

TEST(ThreadPool, RunsQueuedJobsInOrderAndFinishesThemWhenDestroyed) {
    std::vector<int> order;
    {
        brisel::ThreadPool pool(1);
        pool.addJob([](brisel::ThreadPool::StopToken) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
        for (int i = 0; i < 50; ++i)
            pool.addJob([&order, i](brisel::ThreadPool::StopToken) { order.push_back(i); });
    }
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

} // namespace
