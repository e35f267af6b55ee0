// The fixtures of the offline and render commands' tests: a folder of their own per test, a graph
// that loops a resource, a tone to load into it, and the host's command lines.

#pragma once

#include "HostProgram.h"

#include <WavFile.h>

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <span>

namespace brisel::host::test {

using brisel::test::readWav;
using brisel::test::runHost;

inline const juce::File instrument { juce::File(BRISEL_INSTRUMENT_BUNDLE).getLinkedTarget() };
inline const juce::File analyzer { juce::File(BRISEL_ANALYZER_BUNDLE).getLinkedTarget() };

// A graph that loops the resource "tone" on both outputs.
inline constexpr const char* resourceGraph = "[[0,1,\"root\"],[0,2,\"root\"],[0,3,\"sample\"],[0,4,\"const\"],[0,5,\"const\"],"
                                      "[3,3,\"path\",\"tone\"],[3,3,\"mode\",\"loop\"],[3,4,\"value\",1],[3,5,\"value\",1],"
                                      "[2,3,4,0],[2,3,5,0],[2,1,3,0],[2,2,3,0],[3,1,\"channel\",0],[3,2,\"channel\",1],[4,[1,2]],[5]]";

class OfflineCommand : public ::testing::Test {
protected:
    void SetUp() override {
        folder.createDirectory();
        // The plug-in's log is read back by the host: keep other tests' errors out of this one's.
        setenv("XDG_DATA_HOME", dataHome.getFullPathName().toRawUTF8(), 1);
        graph.replaceWithText(resourceGraph);
        // A second of a steady 0.25 at 22.05 kHz, mono 16-bit: exactly representable, resampled on load.
        juce::AudioBuffer<float> tone(1, 22050);
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample(0, i, 0.25f);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(toneFile.createOutputStream().release(), 22050, 1, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(tone, 0, tone.getNumSamples()));
    }
    void TearDown() override {
        folder.deleteRecursively();
        dataHome.deleteRecursively();
    }

    juce::StringArray offline(const juce::File& out, const juce::String& resource) const {
        juce::StringArray arguments { BRISEL_HOST_PROGRAM, "offline", "--graph", graph.getFullPathName(), "--seconds", "0.5",
                                      "--out", out.getFullPathName() };
        if (resource.isNotEmpty())
            arguments.addArray({ "--resource", resource });
        return arguments;
    }

    juce::File folder { juce::File::createTempFile("offline") };
    juce::File dataHome { juce::File::createTempFile("offline-data") };
    juce::File graph = folder.getChildFile("graph.json");
    juce::File toneFile = folder.getChildFile("tone.wav");
};

struct Note { int number; double on, off; };

// A MIDI file that plays the notes, each at velocity 90 on channel 1.
inline bool writeMidiFile(const juce::File& file, std::span<const Note> notes) {
    juce::MidiMessageSequence track;
    for (const auto& n : notes) {
        track.addEvent(juce::MidiMessage::noteOn(1, n.number, static_cast<juce::uint8>(90)), n.on * 960);
        track.addEvent(juce::MidiMessage::noteOff(1, n.number), n.off * 960);
    }
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote(480);   // at the file's 120 BPM: 960 ticks a second
    midi.addTrack(track);
    juce::FileOutputStream stream(file);
    return stream.openedOk() && midi.writeTo(stream);
}

// A second of two different tones at the rate, each swelling at its own pace, as 32-bit float.
inline juce::AudioBuffer<float> writeSwellingTones(const juce::File& file, int rate) {
    juce::AudioBuffer<float> input(2, rate);
    for (int i = 0; i < rate; ++i) {
        const double t = static_cast<double>(i) / rate;
        input.setSample(0, i, static_cast<float>(0.4 * t * std::sin(2 * juce::MathConstants<double>::pi * 310 * t)));
        input.setSample(1, i, static_cast<float>(0.3 * std::sqrt(t) * std::sin(2 * juce::MathConstants<double>::pi * 770 * t)));
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(file.createOutputStream().release(), rate, 2, 32, {}, 0));
    EXPECT_TRUE(writer != nullptr && writer->writeFromAudioSampleBuffer(input, 0, rate)) << file.getFullPathName();
    return input;
}

// The render command's graph options through the real bundle: resources, batches at a time, instances.
class RenderCommand : public OfflineCommand {
protected:
    // A steady 0.5 on both outputs, and a batch that turns it to 0.25.
    static constexpr const char* constGraph = "[[0,1,\"root\"],[0,2,\"root\"],[0,3,\"const\"],[2,1,3,0],[2,2,3,0],"
                                              "[3,1,\"channel\",0],[3,2,\"channel\",1],[3,3,\"value\",0.5],[4,[1,2]],[5]]";

    void SetUp() override {
        OfflineCommand::SetUp();
        constFile.replaceWithText(constGraph);
        quieter.replaceWithText("[[3,3,\"value\",0.25],[5]]");
        unknownType.replaceWithText("[[0,9,\"no_such_type\"],[5]]");
    }

    juce::StringArray render(const juce::File& out, const juce::File& graphFile, const juce::StringArray& more = {}) const {
        juce::StringArray arguments { BRISEL_HOST_PROGRAM, "render", instrument.getFullPathName(), "--out", out.getFullPathName(),
                                      "--graph", graphFile.getFullPathName(), "--seconds", "0.5", "--rate", "48000", "--block", "256" };
        arguments.addArray(more);
        return arguments;
    }

    // A loaded plug-in logs to the console too: the host's own lines are those that begin as it writes them.
    static juce::StringArray linesStartingWith(const juce::String& output, const juce::String& start) {
        juce::StringArray lines;
        for (const auto& line : juce::StringArray::fromLines(output))
            if (line.startsWith(start))
                lines.add(line);
        return lines;
    }
    // Runs the host, which must refuse: it exits with 1 and writes exactly one line of its own, which
    // begins as expected.
    static void expectRefused(const juce::StringArray& arguments, const juce::String& expected) {
        const auto what = arguments.joinIntoString(" ");
        const auto [code, output] = runHost(arguments);
        EXPECT_EQ(code, 1u) << what;
        const auto lines = linesStartingWith(output, "brisel-host:");
        ASSERT_EQ(lines.size(), 1) << what << ": " << output;
        EXPECT_TRUE(lines[0].startsWith(expected)) << what << ": " << lines[0];
    }
    static nlohmann::json report(const juce::String& output) {
        const auto lines = linesStartingWith(output, "{");
        return lines.isEmpty() ? nlohmann::json() : nlohmann::json::parse(lines[lines.size() - 1].toStdString());
    }

    // Renders half a second and answers the file's audio (empty when the host failed).
    juce::AudioBuffer<float> renderedAudio(const juce::File& out, const juce::File& graphFile, const juce::StringArray& more) const {
        const auto [code, output] = runHost(render(out, graphFile, more));
        EXPECT_EQ(code, 0u) << output;
        return code == 0 ? readWav(out) : juce::AudioBuffer<float> {};
    }

    // What plays each edition's page graph: two notes for the instrument, and a second of two swelling
    // tones for the analyzer, which it answers.
    static constexpr Note pageGraphNotes[] = { { 60, 0.1, 0.4 }, { 67, 0.55, 0.8 } };
    juce::AudioBuffer<float> writePageGraphInputs() const {
        EXPECT_TRUE(writeMidiFile(pageGraphMidi, pageGraphNotes));
        return writeSwellingTones(pageGraphInput, 48000);
    }

    juce::File pageGraphMidi = folder.getChildFile("notes.mid");
    juce::File pageGraphInput = folder.getChildFile("input.wav");
    juce::File constFile = folder.getChildFile("const.json");
    juce::File quieter = folder.getChildFile("quieter.json");
    juce::File unknownType = folder.getChildFile("unknown.json");
};

} // namespace brisel::host::test
