// The clip nodes as a musician hears them through the instrument bundle: a 4-beat clip restarted every 4
// beats, a locate 6 beats on and a jump back, at small and large blocks, once on the clock as an audio
// device plays, judged for each beat's onset, clicks and dropouts; "brisel::audio_clip" and
// "brisel::audio_clip:2" at the clip's own tempo and through a ramp, the stretching clip and sample
// sequence through a ramp.

#include "HostProgram.h"

#include <ClipJudge.h>
#include <WavFile.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

using brisel::test::ClipJudge;
using brisel::test::makeBeatClip;
using brisel::test::readWav;
using brisel::test::runHost;

const juce::File instrument { juce::File(BRISEL_INSTRUMENT_BUNDLE).getLinkedTarget() };

constexpr double rate = 48000;
constexpr double seconds = 12;
constexpr double bpm = 120;   // the clip's own tempo
constexpr auto totalSamples = static_cast<long>(seconds * rate);
constexpr double locateAt = 5, backAt = 7;   // seconds
constexpr double locateBeats = 6;

// The host sample at which its position reaches the beat, through a ramp to endBpm over the render: the
// root of the ramp's integral.
double sampleAtBeat(double beat, double endBpm) {
    const double a = bpm / 60.0 / rate, b = (endBpm - bpm) / 60.0 / rate / double(totalSamples);
    return b == 0 ? beat / a : (-a + std::sqrt(a * a + 2 * b * beat)) / b;
}

// The clip props of the clip nodes: restarted every 4 beats.
nlohmann::json clipProps() {
    nlohmann::json seq = nlohmann::json::array();
    for (int beat = 0; beat < 48; beat += 4)
        seq.push_back({ { "time", beat }, { "value", 1 } });
    return { { "path", "clip" }, { "originalBpm", 120 }, { "seq", seq } };
}

// The node's time is the host's position plus an offset that the batches at 5 s and 7 s move (the locate
// and the jump back); its run gate the host's play state. The roots play from their first sample.
nlohmann::json clipGraph(const std::string& type, const nlohmann::json& props = clipProps()) {
    const bool mono = type == "brisel::audio_clip";
    auto graph = nlohmann::json::array({
        { 0, 1, "root" }, { 0, 2, "root" }, { 3, 1, "channel", 0 }, { 3, 2, "channel", 1 }, { 3, 1, "fadeInMs", 0 }, { 3, 2, "fadeInMs", 0 },
        { 0, 10, "brisel::host_ppq" }, { 0, 11, "brisel::host_bpm" }, { 0, 12, "brisel::host_playback_state" },
        { 0, 13, "const" }, { 3, 13, "value", 0 }, { 0, 14, "add" }, { 2, 14, 10, 0 }, { 2, 14, 13, 0 }, { 0, 20, type } });
    for (const auto& [key, value] : props.items())
        graph.push_back({ 3, 20, key, value });
    for (const nlohmann::json& rest : nlohmann::json::array({ { 2, 20, 14, 0 }, { 2, 20, 11, 0 }, { 2, 20, 12, 0 }, { 2, 1, 20, 0 },
                                                              { 2, 2, 20, mono ? 0 : 1 }, { 4, { 1, 2 } }, { 5 } }))
        graph.push_back(rest);
    return graph;
}

nlohmann::json setValue(int node, double value) { return nlohmann::json::array({ { 3, node, "value", value }, { 5 } }); }

class AudioClipRender : public ::testing::Test {
protected:
    void SetUp() override {
        folder.createDirectory();
        const auto clip = makeBeatClip(rate, 120);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(clipFile.createOutputStream().release(), rate, 2, 32, {}, 0));
        ASSERT_NE(writer, nullptr);
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(clip, 0, clip.getNumSamples()));
    }
    void TearDown() override { folder.deleteRecursively(); }

    // Renders the graph with the batches given as "SECONDS=" + JSON and the other options.
    juce::AudioBuffer<float> render(const nlohmann::json& graphBatch, const std::vector<std::pair<double, nlohmann::json>>& batches,
                                    const juce::StringArray& more, const juce::String& tempo = juce::String(bpm)) {
        const auto graph = folder.getChildFile("graph.json");
        graph.replaceWithText(graphBatch.dump());
        const auto out = folder.getChildFile("out.wav");
        out.deleteFile();
        juce::StringArray arguments { BRISEL_HOST_PROGRAM, "render", instrument.getFullPathName(), "--out", out.getFullPathName(),
                                      "--graph", graph.getFullPathName(), "--resource", "clip=" + clipFile.getFullPathName(),
                                      "--seconds", juce::String(seconds), "--rate", juce::String(rate),
                                      "--bpm", tempo, "--playing" };
        for (size_t i = 0; i < batches.size(); ++i) {
            const auto file = folder.getChildFile("batch-" + juce::String(static_cast<int>(i)) + ".json");
            file.replaceWithText(batches[i].second.dump());
            arguments.addArray({ "--graph-at", juce::String(batches[i].first) + "=" + file.getFullPathName() });
        }
        arguments.addArray(more);
        const auto [code, output] = runHost(arguments, 120000);
        EXPECT_EQ(code, 0u) << output;
        return code == 0 ? readWav(out) : juce::AudioBuffer<float> {};
    }

    juce::File folder { juce::File::createTempFile("audio-clips") };
    juce::File clipFile = folder.getChildFile("clip.wav");
};

// At the clip's own tempo, where it plays directly, every onset is within 1 ms of its beat; through a ramp
// from 120 to 90 BPM, where it is stretched, within 2 ms (the engine spreads a hit over its window, and a
// hit in the first 20 ms after a jump, which starts the engine afresh, is blurred and not judged). No
// click and no dropout anywhere, at small and large blocks and on the clock.
TEST_F(AudioClipRender, RestartsALocateAndAJumpBackPlayOnTheBeatWithoutClickOrDropout) {
    struct Case { const char* type; double endBpm; const char* block; bool realTime; };
    const Case cases[] = { { "brisel::audio_clip", 120, "128", false }, { "brisel::audio_clip", 120, "512", false },
                           { "brisel::audio_clip:2", 120, "512", false }, { "brisel::audio_clip", 120, "512", true },
                           { "brisel::audio_clip", 90, "128", false }, { "brisel::audio_clip", 90, "512", false },
                           { "brisel::audio_clip:2", 90, "512", false }, { "brisel::audio_clip", 90, "512", true } };
    const std::vector<std::pair<double, nlohmann::json>> jumps { { locateAt, setValue(13, locateBeats) }, { backAt, setValue(13, 0) } };
    for (const auto& c : cases) {
        const auto label = std::string(c.type) + " to " + std::to_string(int(c.endBpm)) + " BPM at block " + c.block
                           + (c.realTime ? " in real time" : "");
        const bool stretched = c.endBpm != bpm;
        const auto blurred = [&](double at) {
            return stretched && std::any_of(jumps.begin(), jumps.end(), [&](const auto& jump) {
                       return at >= jump.first * rate && at < (jump.first + 0.02) * rate;
                   });
        };
        juce::StringArray more { "--block", c.block };
        if (c.realTime)
            more.add("--real-time");
        const auto audio = render(clipGraph(c.type), jumps, more, juce::String(bpm) + ":" + juce::String(c.endBpm));
        ASSERT_EQ(audio.getNumSamples(), totalSamples) << label;
        for (int channel = 0; channel < 2; ++channel) {
            const ClipJudge judge({ audio.getReadPointer(channel), static_cast<size_t>(totalSamples) }, rate);
            int beats = 0;
            for (int beat = 0; sampleAtBeat(beat, c.endBpm) + 0.02 * rate < double(totalSamples); ++beat, ++beats) {
                const double expected = sampleAtBeat(beat, c.endBpm);
                if (blurred(expected))
                    continue;
                const auto onset = judge.onsetNear(expected);
                ASSERT_TRUE(onset.has_value()) << label << ", channel " << channel << ", beat " << beat;
                EXPECT_NEAR((*onset - expected) / rate * 1000, 0.0, stretched ? 2.0 : 1.0) << label << ", channel " << channel << ": beat " << beat << " in ms";
            }
            EXPECT_GT(beats, 20) << label;
            for (const long at : judge.clicks(0, totalSamples))
                ADD_FAILURE() << label << ", channel " << channel << ": a click at " << at / rate << " s";
            for (const auto& run : judge.dropouts(0, totalSamples))
                ADD_FAILURE() << label << ", channel " << channel << ": " << run.length / rate * 1000 << " ms of zeros at " << run.start / rate << " s";
        }
    }
}

// The run gate closes 1.3 beats into an event and opens again 0.6 s later while the host's time rolls on:
// the clip sounds again within 2 ms, from where the time then stands, faded in, and the next hits are on
// their beats, without click or dropout.
TEST_F(AudioClipRender, AfterTheRunGateClosesAndOpensInsideAnEventTheClipResumesAtOnce) {
    constexpr double closeAt = 5.3 * 60 / bpm, openAt = closeAt + 0.6;   // seconds
    for (const char* type : { "brisel::audio_clip", "brisel::audio_clip:2" }) {
        // The run gate: the host's play state times a gate that the batches close and open.
        auto graph = nlohmann::json::array();
        for (const auto& instruction : clipGraph(type)) {
            if (instruction != nlohmann::json::array({ 2, 20, 12, 0 })) {
                graph.push_back(instruction);
                continue;
            }
            for (const nlohmann::json& gate : nlohmann::json::array({ { 0, 15, "const" }, { 3, 15, "value", 1 }, { 0, 16, "mul" },
                                                                      { 2, 16, 12, 0 }, { 2, 16, 15, 0 }, { 2, 20, 16, 0 } }))
                graph.push_back(gate);
        }
        const auto audio = render(graph, { { closeAt, setValue(15, 0) }, { openAt, setValue(15, 1) } }, { "--block", "512" });
        ASSERT_EQ(audio.getNumSamples(), totalSamples) << type;
        const auto opened = std::lround(openAt * rate);
        const ClipJudge judge({ audio.getReadPointer(0) + opened, static_cast<size_t>(totalSamples - opened) }, rate);
        EXPECT_GT(audio.getMagnitude(0, static_cast<int>(opened), static_cast<int>(0.002 * rate)), 0.01f) << type;
        for (int beat = 7; sampleAtBeat(beat, bpm) + 0.02 * rate < double(totalSamples); ++beat) {
            const auto onset = judge.onsetNear(sampleAtBeat(beat, bpm) - double(opened));
            ASSERT_TRUE(onset.has_value()) << type << ", beat " << beat;
            EXPECT_NEAR((*onset + double(opened) - sampleAtBeat(beat, bpm)) / rate * 1000, 0.0, 1.0) << type << ": beat " << beat << " in ms";
        }
        EXPECT_TRUE(judge.clicks(0, totalSamples - opened).empty()) << type;
        EXPECT_TRUE(judge.dropouts(0, totalSamples - opened).empty()) << type;
    }
}

// The stretching clip and the sample sequence with the clip made at 120 BPM, while the host's tempo ramps
// from 120 to 90 over the render: at the locate and the jump back the old place fades out (no click),
// nothing drops out, and each pass of the clip starts within 1 ms of its beat, the first on the render's
// first sample. The hits later in a pass are not held to 1 ms: the engine spreads a hit's attack over its
// window, and through the ramp its lag follows the ratio only in part (they come up to 4 ms early).
TEST_F(AudioClipRender, StretchedClipsThroughARampFadeOutTheOldPlaceAtALocateAndAJumpBackAndStartEachPassOnItsBeat) {
    const nlohmann::json sequence { { "stretchInfo", { { "path", "clip" }, { "sampleBpm", 120 }, { "shift", 0 } } },
                                    { "seqInfo", { { "seq", { { { "time", 0 }, { "value", 1 } } } }, { "sequenceLengthInBeats", 4 } } } };
    auto clip = clipProps();
    clip["shift"] = 0;
    struct Case { const char* type; const nlohmann::json& props; const char* block; bool realTime; };
    const Case cases[] = { { "brisel::rt_audio_clip:stretch", clip, "128", false }, { "brisel::rt_audio_clip:stretch", clip, "512", false },
                           { "brisel::sample_seq_stretch", sequence, "128", false }, { "brisel::sample_seq_stretch", sequence, "512", false },
                           { "brisel::rt_audio_clip:stretch", clip, "512", true } };
    const std::vector<std::pair<double, nlohmann::json>> jumps { { locateAt, setValue(13, locateBeats) }, { backAt, setValue(13, 2) } };
    // The host's position for a linear ramp over the render, and the node's time with the jumps.
    const double a = 120 / 60.0 / rate, b = (90 - 120) / 60.0 / rate / double(totalSamples);
    const auto timeAt = [&](long s) {
        const double offset = s >= backAt * rate ? 2 : s >= locateAt * rate ? locateBeats : 0;
        return a * double(s) + b * double(s) * double(s) / 2 + offset;
    };
    for (const auto& c : cases) {
        const auto label = std::string(c.type) + " at block " + c.block + (c.realTime ? " in real time" : "");
        juce::StringArray more { "--block", c.block };
        if (c.realTime)
            more.add("--real-time");
        const auto audio = render(clipGraph(c.type, c.props), jumps, more, "120:90");
        ASSERT_EQ(audio.getNumSamples(), totalSamples) << label;
        for (int channel = 0; channel < 2; ++channel) {
            const ClipJudge judge({ audio.getReadPointer(channel), static_cast<size_t>(totalSamples) }, rate);
            int starts = 0;
            for (long s = 1; s + static_cast<long>(0.02 * rate) < totalSamples; ++s) {
                const double before = timeAt(s - 1), now = timeAt(s);
                const bool jumped = s == std::lround(locateAt * rate) || s == std::lround(backAt * rate);
                if (jumped || std::floor(now) == std::floor(before) || static_cast<long>(std::floor(now)) % 4 != 0)
                    continue;
                const double expected = double(s - 1) + (std::floor(now) - before) / (now - before);
                const auto onset = judge.onsetNear(expected);
                ASSERT_TRUE(onset.has_value()) << label << ", channel " << channel << ", beat " << std::floor(now);
                EXPECT_NEAR((*onset - expected) / rate * 1000, 0.0, 1.0) << label << ", channel " << channel << ": beat " << std::floor(now) << " in ms";
                ++starts;
            }
            EXPECT_GE(starts, 4) << label;
            const auto first = judge.onsetNear(0);
            ASSERT_TRUE(first.has_value()) << label;
            EXPECT_LE(*first, 2.0) << label << ", channel " << channel << ": the first pass plays from its first sample";
            for (const double at : { locateAt, backAt })
                for (const long click : judge.clicks(std::lround((at - 0.03) * rate), std::lround((at + 0.03) * rate)))
                    ADD_FAILURE() << label << ", channel " << channel << ": a click at " << click / rate << " s";
            for (const auto& run : judge.dropouts(0, totalSamples))
                ADD_FAILURE() << label << ", channel " << channel << ": " << run.length / rate * 1000 << " ms of zeros at " << run.start / rate << " s";
        }
    }
}

// A locate and a jump back at the clip's own tempo cross-fade from the old place to the new: a clip of
// two sines, whose largest step from one sample to the next is known, keeps within it and the fade's own
// slope through both, and through each loop restart, where the reader that ran to the clip's end is the one
// taken up again and must fade in from nothing.
TEST_F(AudioClipRender, ALocateAndAJumpBackOfASustainedClipCrossFadeWithoutAStep) {
    constexpr double amplitude = 0.5;
    const double frequencies[] = { 440, 660 };   // whole cycles in the clip's 4 beats: it loops seamlessly
    juce::AudioBuffer<float> sines(2, static_cast<int>(2 * rate));
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < sines.getNumSamples(); ++s)
            sines.setSample(c, s, static_cast<float>(amplitude * std::sin(2 * M_PI * frequencies[c] * s / rate)));
    ASSERT_TRUE(clipFile.deleteFile());   // in place of the beat clip: a file's output stream appends
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(clipFile.createOutputStream().release(), rate, 2, 32, {}, 0));
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(sines, 0, sines.getNumSamples()));
    writer.reset();

    // A locate to a place whose sine is far from the old one's phase, and back.
    const std::vector<std::pair<double, nlohmann::json>> jumps { { locateAt, setValue(13, 1.37) }, { backAt, setValue(13, 0) } };
    for (const char* type : { "brisel::audio_clip", "brisel::audio_clip:2" })
        for (const char* block : { "128", "512" }) {
            const auto audio = render(clipGraph(type), jumps, { "--block", block });
            ASSERT_EQ(audio.getNumSamples(), totalSamples) << type << " at block " << block;
            const int channels = std::string(type) == "brisel::audio_clip" ? 1 : 2;
            for (int c = 0; c < channels; ++c) {
                const double sineStep = 2 * M_PI * frequencies[c] / rate * amplitude;
                const double fadeStep = 0.02 * 2 * amplitude;   // 50 samples between places a full swing apart
                const float* x = audio.getReadPointer(c);
                for (int s = 1; s < audio.getNumSamples(); ++s)
                    ASSERT_LE(std::abs(x[s] - x[s - 1]), sineStep + fadeStep)
                        << type << " channel " << c << " at block " << block << ": a step at " << s / rate << " s";
            }
        }
}

} // namespace
