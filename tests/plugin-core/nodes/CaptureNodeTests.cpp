// The capture node: gated recordings snapped to a beat grid, written in the background and reported
// once; what it refuses, and the guards for a node without a path, a gate that never closes and a node
// destroyed while writing.

#include "AudioFileTestSupport.h"

#include <WavFile.h>
#include <plugin-core/nodes/CaptureNode.h>
#include <plugin-core/nodes/ThreadPool.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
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

    explicit Rig(std::size_t children, double rate = 44100, bool withPath = true) {
        brisel::CapturePathProvider provider;
        if (withPath)
            provider = [this] { return folder.folder.getChildFile("take-" + juce::String(++files) + ".wav").getFullPathName().toStdString(); };
        node = std::make_unique<Node>(1, rate, static_cast<int>(blockSize), provider);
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
            if (played % (blockSize * 8) == 0)
                pump();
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
    setenv("BRISEL_MAX_CAPTURE_SECONDS", "0.25", 1);
    Rig rig(3, 48000);
    unsetenv("BRISEL_MAX_CAPTURE_SECONDS");
    rig.play(46000, [](std::size_t) { return 1.0f; });
    const auto events = rig.settle();
    EXPECT_EQ(rig.files, 3);   // three full quarters; the fourth is still recording
    for (const auto& event : events)
        EXPECT_DOUBLE_EQ(event.durationMs, 250.0);
    EXPECT_GE(events.size(), 1u);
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
