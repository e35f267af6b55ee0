// Clip nodes end to end: a graph made by the graph client @elemaudio/core, rendered through the real
// instrument bundle by the host program with a resource clip, at a steady tempo and through a tempo ramp.
// The clip is a train of short bursts of different heights at a tempo other than the host's, so the
// output really stretches; every burst must come out where the host's position puts it, to the end of
// the render.

#include "HostProgram.h"

#include <WavFile.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

using brisel::test::readWav;
using brisel::test::runHost;

const juce::File instrument { juce::File(BRISEL_INSTRUMENT_BUNDLE).getLinkedTarget() };

constexpr double rate = 48000;
constexpr int block = 512;
constexpr double seconds = 16;
constexpr auto totalSamples = static_cast<long>(seconds * rate);

// The clip: 30 beats at 150 BPM, a 5 ms burst of 1 kHz in the middle of each beat, the heights in turn
// from a list in which neighbours differ at least twofold, so a burst that comes out at a neighbour's
// place is told apart. The right channel is the left at half the level.
constexpr double clipBpm = 150;
constexpr double samplesPerClipBeat = 60.0 / clipBpm * rate;
constexpr int clipBeats = 30;
constexpr int burstLength = 240;
constexpr float heights[] = { 0.9f, 0.3f, 0.6f, 0.2f, 0.45f };

float heightOf(int clipBeat) { return heights[clipBeat % std::size(heights)]; }

// One row per node type: each puts the clip's sound on the host's beat. The graph gives the node the
// host's position, tempo and play state; "clip" is the resource. restartBeats: the node starts the clip
// again every so many beats (0: it plays it once).
struct NodeType {
    const char* type;
    const char* props;
    int restartBeats;
    bool stereo = true;   // "brisel::audio_clip" plays clip channel 0 alone
};

const NodeType nodeTypes[] = {
    { "brisel::audio_clip:2", R"({"path":"clip","originalBpm":150,"seq":[{"time":0,"value":1}]})", 0 },
    { "brisel::audio_clip", R"({"path":"clip","originalBpm":150,"seq":[{"time":0,"value":1}]})", 0, false },
    { "brisel::sample_seq_stretch",
      R"({"stretchInfo":{"path":"clip","sampleBpm":150,"shift":0},"seqInfo":{"seq":[{"time":0,"value":1}],"sequenceLengthInBeats":8}})", 8 },
    { "brisel::rt_audio_clip:stretch", R"({"path":"clip","originalBpm":150,"shift":0,"seq":[{"time":0,"value":1}]})", 0 },
};

// The host's tempo: steady, or a linear ramp over the render (as "--bpm A:B" gives it).
struct Tempo {
    double start, end;

    juce::String argument() const { return start == end ? juce::String(start) : juce::String(start) + ":" + juce::String(end); }
    double bpmAt(double sample) const { return start + (end - start) * sample / double(totalSamples); }
    // The host sample at which its position reaches the beat: the root of the ramp's integral.
    double sampleAtBeat(double beat) const {
        const double a = start / 60.0 / rate, b = (end - start) / 60.0 / rate / double(totalSamples);
        return b == 0 ? beat / a : (-a + std::sqrt(a * a + 2 * b * beat)) / b;
    }
};

const Tempo tempos[] = { { 100, 100 }, { 120, 100 }, { 240, 240 } };

// A burst through the stretch engine smears over its window, more the slower it plays: 5 ms per unit of
// the time ratio (at least 1) either way, for the place where the burst's sound reaches 30 % of its peak.
double toleranceAt(double ratio) { return 0.005 * rate * std::max(1.0, ratio); }

// The batch the graph client sends for the node type's graph.
std::string clientBatch(const NodeType& node) {
    juce::ChildProcess child;
    const juce::String spec = juce::String(R"({"type":")") + node.type + R"(","props":)" + node.props + "}";
    if (!child.start(juce::StringArray { "node", BRISEL_CLIP_GRAPH_SCRIPT, BRISEL_WEB_DIR, spec }))
        return {};
    const auto text = child.readAllProcessOutput();
    return child.waitForProcessToFinish(30000) && child.getExitCode() == 0 ? text.toStdString() : std::string {};
}

class ClipRender : public ::testing::Test {
protected:
    void SetUp() override {
        folder.createDirectory();
        juce::AudioBuffer<float> clip(2, static_cast<int>(clipBeats * samplesPerClipBeat));
        clip.clear();
        for (int k = 0; k < clipBeats; ++k) {
            const int at = static_cast<int>(burstSource(k));
            for (int j = 0; j < burstLength; ++j) {
                const float s = heightOf(k) * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * j / rate));
                clip.setSample(0, at + j, s);
                clip.setSample(1, at + j, 0.5f * s);
            }
        }
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(clipFile.createOutputStream().release(), rate, 2, 32, {}, 0));
        ASSERT_NE(writer, nullptr);
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(clip, 0, clip.getNumSamples()));
    }
    void TearDown() override { folder.deleteRecursively(); }

    static double burstSource(int clipBeat) { return (clipBeat + 0.5) * samplesPerClipBeat; }

    // Makes the clip a sine of 441 Hz instead, at 0.5 on the left and 0.4 on the right.
    void useSine() {
        juce::AudioBuffer<float> clip(2, static_cast<int>(20 * rate));
        for (int i = 0; i < clip.getNumSamples(); ++i) {
            const float s = static_cast<float>(std::sin(2 * std::numbers::pi * 441 * i / rate));
            clip.setSample(0, i, 0.5f * s);
            clip.setSample(1, i, 0.4f * s);
        }
        clipFile.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(clipFile.createOutputStream().release(), rate, 2, 32, {}, 0));
        ASSERT_NE(writer, nullptr);
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(clip, 0, clip.getNumSamples()));
    }

    juce::AudioBuffer<float> render(const NodeType& node, const Tempo& tempo, double renderSeconds = seconds) {
        const auto batch = clientBatch(node);
        EXPECT_FALSE(batch.empty()) << "the graph client failed (run scripts/setup)";
        graphFile.replaceWithText(batch);
        const auto out = folder.getChildFile("out.wav");
        out.deleteFile();
        const auto [code, output] = runHost({ BRISEL_HOST_PROGRAM, "render", instrument.getFullPathName(), "--out", out.getFullPathName(),
                                              "--graph", graphFile.getFullPathName(), "--seconds", juce::String(renderSeconds), "--rate",
                                              juce::String(rate), "--block", juce::String(block), "--bpm", tempo.argument(), "--playing",
                                              "--resource", "clip=" + clipFile.getFullPathName() },
                                            300000);
        EXPECT_EQ(code, 0u) << output;
        return code == 0 ? readWav(out) : juce::AudioBuffer<float> {};
    }

    juce::File folder { juce::File::createTempFile("clips") };
    juce::File clipFile = folder.getChildFile("clip.wav");
    juce::File graphFile = folder.getChildFile("graph.json");
};

// Where a burst came out: in a window around where it is expected, the first sample that reaches 30 % of
// the window's peak, and that peak.
struct Found {
    double onset = -1;
    float peak = 0;
};

Found findBurst(const juce::AudioBuffer<float>& audio, int channel, double expected, double window) {
    const int from = std::max(0, static_cast<int>(expected - window));
    const int to = std::min(audio.getNumSamples(), static_cast<int>(expected + window));
    Found found;
    for (int i = from; i < to; ++i)
        found.peak = std::max(found.peak, std::abs(audio.getSample(channel, i)));
    for (int i = from; i < to && found.peak > 0; ++i)
        if (std::abs(audio.getSample(channel, i)) >= 0.3f * found.peak) {
            found.onset = i;
            break;
        }
    return found;
}

// The centre of a burst's energy in a window around where it is expected: a measure of where it lies
// that the engine's smearing, which spreads a burst about evenly either way, leaves in place.
double energyCentre(const juce::AudioBuffer<float>& audio, int channel, double expected, double window) {
    const int from = std::max(0, static_cast<int>(expected - window));
    const int to = std::min(audio.getNumSamples(), static_cast<int>(expected + window));
    double sum = 0, weighted = 0;
    for (int i = from; i < to; ++i) {
        const double e = double(audio.getSample(channel, i)) * audio.getSample(channel, i);
        sum += e;
        weighted += e * i;
    }
    return sum > 0 ? weighted / sum : -1;
}

TEST_F(ClipRender, EveryBurstComesOutWhereTheHostsPositionPutsItAtASteadyTempoAndThroughARamp) {
    for (const auto& node : nodeTypes) {
        for (const auto& tempo : tempos) {
            const std::string label = std::string(node.type) + " at " + tempo.argument().toStdString() + " BPM";
            const auto audio = render(node, tempo);
            ASSERT_EQ(audio.getNumSamples(), totalSamples) << label;
            ASSERT_EQ(audio.getNumChannels(), 2) << label;

            int checked = 0;
            std::vector<double> levels;
            double worst = 0, worstCentre = 0;
            for (int cycle = 0;; ++cycle) {
                const int cycleStart = cycle * node.restartBeats;
                const int beatsInCycle = node.restartBeats > 0 ? node.restartBeats : clipBeats;
                bool pastTheEnd = false;
                for (int k = 0; k < beatsInCycle && !pastTheEnd; ++k) {
                    const double onBeat = tempo.sampleAtBeat(cycleStart + k + 0.5);
                    const double ratio = clipBpm / tempo.bpmAt(onBeat);
                    const double expected = onBeat;
                    const double tolerance = toleranceAt(ratio);
                    if (expected + burstLength * ratio + tolerance >= double(totalSamples)) {
                        pastTheEnd = true;
                        break;
                    }
                    const auto left = findBurst(audio, 0, expected, 0.3 * samplesPerClipBeat);
                    const auto right = findBurst(audio, 1, expected, 0.3 * samplesPerClipBeat);
                    EXPECT_NEAR(left.onset, expected, tolerance) << label << ", clip beat " << k << " of cycle " << cycle;
                    if (node.stereo)
                        EXPECT_NEAR(right.peak / left.peak, 0.5f, 0.1f) << label << ", clip beat " << k << " of cycle " << cycle;
                    worst = std::max(worst, std::abs(left.onset - expected) / tolerance);
                    // The burst's middle: where the host puts the middle of the clip's burst.
                    const double middle = tempo.sampleAtBeat(cycleStart + k + 0.5 + burstLength / 2.0 / samplesPerClipBeat);
                    const double centre = energyCentre(audio, 0, middle, 0.3 * samplesPerClipBeat);
                    worstCentre = std::max(worstCentre, std::abs(centre - middle));
                    levels.push_back(left.peak / heightOf(k));
                    ++checked;
                }
                if (pastTheEnd || node.restartBeats == 0)
                    break;
            }
            // Through the whole render, and each burst's own height: none came out at another's place.
            EXPECT_GT(checked, 15) << label;
            std::vector<double> sorted = levels;
            std::sort(sorted.begin(), sorted.end());
            const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
            for (std::size_t i = 0; i < levels.size(); ++i)
                EXPECT_NEAR(levels[i] / median, 1.0, 0.3) << label << ", burst " << i;
            EXPECT_NEAR(median, 1.0, 0.4) << label;
            std::printf("%s: %d bursts, worst onset error %.0f %% of the tolerance, worst centre error %.2f ms, median level %.2f\n",
                        label.c_str(), checked, 100 * worst, 1000 * worstCentre / rate, median);
        }
    }
}

double rmsOf(const juce::AudioBuffer<float>& audio, int channel, double fromMs, double toMs) {
    double sum = 0;
    const int from = static_cast<int>(fromMs / 1000 * rate), to = static_cast<int>(toMs / 1000 * rate);
    for (int i = from; i < to; ++i)
        sum += double(audio.getSample(channel, i)) * audio.getSample(channel, i);
    return std::sqrt(sum / (to - from));
}

TEST_F(ClipRender, AStretchedRealTimeClipStartedInsideItsEventSoundsAtOnceAndEndsAtItsStopWithoutAClick) {
    // The transport starts 4 beats into the event, which ends at beat 4: 2 s at 120 BPM, the clip made
    // at 100 so that the engine stretches.
    useSine();
    const NodeType node { "brisel::rt_audio_clip:stretch",
                          R"({"path":"clip","originalBpm":100,"shift":0,"seq":[{"time":-4,"value":1},{"time":4,"value":0}]})", 0 };
    const auto audio = render(node, { 120, 120 }, 3);
    ASSERT_EQ(audio.getNumChannels(), 2);
    ASSERT_EQ(audio.getNumSamples(), static_cast<int>(3 * rate));
    for (int c = 0; c < 2; ++c) {
        const double level = (c == 0 ? 0.5 : 0.4) / std::sqrt(2.0);
        // It fades in over 8 ms from the first sample: no silence before.
        EXPECT_GT(rmsOf(audio, c, 2, 8), 0.1 * level) << "channel " << c;
        EXPECT_NEAR(rmsOf(audio, c, 10, 60), level, 0.15 * level) << "channel " << c;
        // At the stop (sample 96000) the sound fades out over 8 ms: no step larger than the sine's own.
        const int stop = static_cast<int>(2 * rate);
        float largestStep = 0;
        for (int i = stop - 4800; i < stop + 4800; ++i)
            largestStep = std::max(largestStep, std::abs(audio.getSample(c, i) - audio.getSample(c, i - 1)));
        EXPECT_LT(largestStep, 0.04f) << "channel " << c;
        EXPECT_GT(rmsOf(audio, c, 2000, 2001), 0.5 * level) << "channel " << c << ": the first millisecond after the stop still sounds";
        EXPECT_LT(rmsOf(audio, c, 2009, 2100), 1e-3) << "channel " << c << ": silent once 8 ms are over";
    }
}

} // namespace
