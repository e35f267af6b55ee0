// The host's offline and render commands as a user runs them: options, resources, timed batches,
// instances, the transport, bad input, full disks and interruptions.

#include "RenderCommandFixtures.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace brisel::host;
using namespace brisel::host::test;

// The whole output has to be one JSON value, since parse throws on any other text around it. This
// test therefore also checks that a successful offline run prints nothing but its report.
TEST_F(OfflineCommand, RendersTheGraphWithItsResourcesWithoutABundle) {
    const auto out = folder.getChildFile("out.wav");
    const auto [code, output] = runHost(offline(out, "tone=" + toneFile.getFullPathName()));
    ASSERT_EQ(code, 0u) << output;
    const auto report = nlohmann::json::parse(output.toStdString());
    EXPECT_EQ(report["out"], out.getFullPathName().toStdString());
    // Half a second at 44100 Hz: 0.5 × 44100 = 22050 frames.
    EXPECT_EQ(report["frames"], 22050);
    EXPECT_EQ(report["sampleRate"], 44100.0);
    EXPECT_EQ(report["channels"], 2);
    EXPECT_EQ(report["bitsPerSample"], 24);
    // The tone file is a steady 0.25, so the peak is that level. The margin of 1e-3 is far wider
    // than a 24-bit step (about 1.2e-7) and leaves room for what resampling does to the level.
    EXPECT_NEAR(report["peak"].get<double>(), 0.25, 1e-3);
}

// The cases share one output path, and each is checked for it, so a file written by any failing
// run shows up at the case that wrote it.
TEST_F(OfflineCommand, ExitsWithTheRenderersErrorAndWritesNothing) {
    const auto out = folder.getChildFile("out.wav");
    const auto corrupt = folder.getChildFile("corrupt.wav");
    // The file exists and can be read, so this case gets past loading and fails in the decoder.
    // The missing file below fails one step earlier, with the other message.
    corrupt.replaceWithText("RIFF, but nothing after it");
    struct Case { juce::String resource; juce::String expected; };
    // The last two cases break NAME=FILE in both ways: no equals sign at all, and an equals sign
    // with no name before it. Both are refused although the second one names a real file.
    const Case cases[] = {
        { "tone=" + corrupt.getFullPathName(), "brisel-host: Failed to decode audio resource: " + corrupt.getFullPathName() },
        { "tone=" + folder.getChildFile("missing.wav").getFullPathName(), "brisel-host: Failed to load audio resource file: " },
        { "tone", "brisel-host: a resource is given as NAME=FILE: tone" },
        { "=" + toneFile.getFullPathName(), "brisel-host: a resource is given as NAME=FILE" },
    };
    for (const auto& c : cases) {
        const auto [code, output] = runHost(offline(out, c.resource));
        EXPECT_EQ(code, 1u) << c.resource;
        // Only the start is compared, because some of the expected texts leave out the path or
        // argument that the message ends with.
        EXPECT_TRUE(output.startsWith(c.expected)) << output;
        EXPECT_FALSE(out.exists()) << c.resource;
    }
}

TEST_F(RenderCommand, AResourceReachesTheLiveRuntimeResampledBeforeTheGraph) {
    const auto out = folder.getChildFile("tone.wav");
    // The name given before the equals sign, tone, is the path that the sample node in the graph
    // asks for. The render lasts 0.5 s at 48 kHz, hence 24000 samples.
    const auto audio = renderedAudio(out, graph, { "--resource", "tone=" + toneFile.getFullPathName() });
    ASSERT_EQ(audio.getNumSamples(), 24000);
    // The 22.05 kHz tone plays at 48 kHz: its steady 0.25 lasts the whole second, so past the fade-in
    // every sample of both channels holds it.
    for (int c = 0; c < 2; ++c)
        for (int i : { 4800, 12000, 23999 })
            EXPECT_NEAR(audio.getSample(c, i), 0.25f, 1e-3) << c << " " << i;

    // Without the resource the sample node refuses its path: the graph does not apply, and the render
    // says so instead of writing silence over the earlier file.
    const auto [failedCode, failedOutput] = runHost(render(out, graph));
    // The same target is used again on purpose: the first render's file is still there, and the
    // last check reads it back after this failure.
    EXPECT_EQ(failedCode, 1u) << failedOutput;
    EXPECT_TRUE(failedOutput.contains("brisel-host: the stored graph did not apply: Failed to re-apply stored graph instructions: Invalid value"))
        << failedOutput;
    EXPECT_EQ(readWav(out).getNumSamples(), 24000);
}

TEST_F(RenderCommand, ABatchAtATimeTakesEffectFromThatSample) {
    // 0.25 s × 48000 = sample 12000. That is no multiple of 512 (23 × 512 = 11776, 224 samples
    // short), so with blocks of that size the change falls inside a block and cannot wait for the
    // next one.
    const auto audio = renderedAudio(folder.getChildFile("at.wav"), constFile, { "--graph-at", "0.25=" + quieter.getFullPathName() });
    ASSERT_EQ(audio.getNumSamples(), 24000);
    // The two neighbouring samples pin the change from both sides: 11999 still has the old
    // constant in full and 12000 already has the new one, with no ramp between them.
    EXPECT_FLOAT_EQ(audio.getSample(0, 11999), 0.5f);
    EXPECT_FLOAT_EQ(audio.getSample(0, 12000), 0.25f);
    EXPECT_FLOAT_EQ(audio.getSample(1, 23999), 0.25f);
}

TEST_F(RenderCommand, EveryInstanceWritesItsOwnFileOfTheSameGraph) {
    const auto out = folder.getChildFile("many.wav");
    // One --graph and one --graph-at serve all three instances. The batch is due at 0.1 × 48000 =
    // sample 4800, so 4799 is the last sample at the old level in each file.
    const auto [code, output] = runHost(render(out, constFile, { "--instances", "3", "--graph-at", "0.1=" + quieter.getFullPathName() }));
    ASSERT_EQ(code, 0u) << output;
    const auto printed = report(output);
    ASSERT_EQ(printed["instances"].size(), 3u);
    // With several instances the given name is only a pattern: many.wav becomes many-1.wav to
    // many-3.wav, and the plain name is not written.
    EXPECT_FALSE(out.exists());
    for (int i = 1; i <= 3; ++i) {
        const auto file = folder.getChildFile("many-" + juce::String(i) + ".wav");
        // File names count from 1 while the report's array counts from 0, so many-1.wav belongs to
        // entry 0.
        EXPECT_EQ(printed["instances"][static_cast<size_t>(i - 1)]["out"], file.getFullPathName().toStdString());
        const auto audio = readWav(file);
        ASSERT_EQ(audio.getNumSamples(), 24000) << i;
        EXPECT_FLOAT_EQ(audio.getSample(0, 4799), 0.5f) << i;
        EXPECT_FLOAT_EQ(audio.getSample(1, 4800), 0.25f) << i;
    }
}

// Two instances on one track, each given its own graph: samplers that are voices 0 and 1 of 2 take the
// notes of the one MIDI stream in turn. Through the chunk, playing the sound the bundle ships, and after
// a resource the host adds.
TEST_F(RenderCommand, InstancesGivenTheirOwnGraphsTakeTurnsAtTheNotes) {
    // Builds the batch for one voice. Node 3 is the sampler: its output 0 goes straight to the
    // right root, and the product of its outputs 1 and 2 goes to the left root. Both roots have a
    // fade-in of 0 ms, because a fade would scale the gate and break the exact comparison with 1
    // below. The two batches of a route differ only in voiceIndex.
    const auto sampler = [](const std::string& path, int voice) {
        return "[[0,1,\"root\"],[0,2,\"root\"],[0,3,\"brisel::multisample\"],[0,4,\"mul\"],[2,1,4,0],[2,4,3,1],"
               "[2,4,3,2],[2,2,3,0],[3,1,\"channel\",0],[3,2,\"channel\",1],[3,1,\"fadeInMs\",0],[3,2,\"fadeInMs\",0],"
               "[3,3,\"path\",\"" + path + "\"],[3,3,\"mode\",\"gate\"],[3,3,\"totalVoices\",2],"
               "[3,3,\"voiceIndex\"," + std::to_string(voice) + "],[4,[1,2]],[5]]";
    };
    // Each note ends before the next begins, so at most one instance has a note at a time and the
    // other must be silent. Overlapping notes would break the exact zero checks below.
    const Note notes[] = { { 60, 0.05, 0.15 }, { 64, 0.2, 0.3 }, { 67, 0.35, 0.425 }, { 72, 0.5, 0.625 }, { 48, 0.7, 0.75 } };
    const auto midiFile = folder.getChildFile("turns.mid");
    ASSERT_TRUE(writeMidiFile(midiFile, notes));

    // A route is where the sound comes from: path is what the sampler node asks for, and more
    // holds the options that make this name known. The bundle's own sound needs none.
    struct Route { const char* name; std::string path; juce::StringArray more; };
    const Route routes[] = { { "chunk", "sounds/piano", {} }, { "resource", "tone", { "--resource", "tone=" + toneFile.getFullPathName() } } };
    for (const auto& route : routes) {
        juce::StringArray arguments { BRISEL_HOST_PROGRAM, "render", instrument.getFullPathName(), "--seconds", "0.8", "--instances", "2",
                                      "--midi", midiFile.getFullPathName(), "--out", folder.getChildFile(juce::String(route.name) + ".wav").getFullPathName() };
        // The order of the --graph options decides which instance gets which batch: voice 0 goes
        // to the first instance and so to the file ending in -1. The ownership check below relies
        // on this order.
        for (int voice = 0; voice < 2; ++voice) {
            const auto file = folder.getChildFile(juce::String(route.name) + "-voice-" + juce::String(voice) + ".json");
            file.replaceWithText(sampler(route.path, voice));
            arguments.addArray({ "--graph", file.getFullPathName() });
        }
        arguments.addArray(route.more);
        const auto [code, output] = runHost(arguments);
        ASSERT_EQ(code, 0u) << route.name << ": " << output;
        // Index 0 holds the file ending in -1, so an index into this array is also the voice
        // number given in that instance's graph.
        const juce::AudioBuffer<float> played[2] = { readWav(folder.getChildFile(juce::String(route.name) + "-1.wav")),
                                                     readWav(folder.getChildFile(juce::String(route.name) + "-2.wav")) };
        for (size_t k = 0; k < std::size(notes); ++k) {
            // The window starts one sample after the note-on and is two samples shorter than the
            // note, so that rounding at either edge cannot pull in a sample from outside it. Note
            // 0 sounds from sample 2400 to 7200 and is checked from 2401 on.
            const int from = static_cast<int>(notes[k].on * 48000) + 1, length = static_cast<int>((notes[k].off - notes[k].on) * 48000) - 2;
            for (int instance = 0; instance < 2; ++instance) {
                // The voices alternate by the order of the notes, not by pitch: notes 0, 2 and 4
                // belong to instance 0, notes 1 and 3 to instance 1.
                const bool owns = static_cast<int>(k % 2) == instance;
                const auto& audio = played[instance];
                ASSERT_EQ(audio.getNumSamples(), 38400) << route.name;
                // The gate on the right is exactly 1 for the whole note in the instance whose turn it is.
                const auto gate = audio.findMinMax(1, from, length);
                // Minimum and maximum together cover every sample in the window: if both are 1 the
                // gate never dropped, and if both are 0 it never opened.
                EXPECT_EQ(gate.getStart(), owns ? 1.0f : 0.0f) << route.name << " note " << k << " instance " << instance;
                EXPECT_EQ(gate.getEnd(), owns ? 1.0f : 0.0f) << route.name << " note " << k << " instance " << instance;
                // The first 480 samples (10 ms) are left out, so the sound has to be there after
                // its onset too. The shortest note lasts 0.05 s, or 2400 samples, which leaves a
                // window of more than 1900.
                const float level = audio.getMagnitude(0, from + 480, length - 480);
                if (owns)
                    EXPECT_GT(level, 0.01f) << route.name << " note " << k;
                else
                    EXPECT_EQ(level, 0.0f) << route.name << " note " << k;
            }
        }
    }
}

// A new instance plays what its page renders before any editor was opened, and so does a project saved
// before any page stored a graph: the instrument plays host MIDI through the sound its bundle ships, the
// analyzer passes both its inputs through.
TEST_F(RenderCommand, NewInstancesAndChunksWithoutAGraphPlayTheEditionsPageGraph) {
    constexpr int rate = 48000;
    const auto& notes = pageGraphNotes;
    // The fixture writes the MIDI file and the input sound that the commands below name, so this
    // has to run before the first of them. The returned buffer is kept for comparing the
    // analyzer's output with what went in.
    const auto input = writePageGraphInputs();
    const auto savedWithoutGraph = folder.getChildFile("no-graph.json");
    // The chunk has page state but an empty graphState, as a project has that was saved before a
    // page stored a graph. It must sound the same as having no chunk at all.
    savedWithoutGraph.replaceWithText(R"({"appState":{"page":{"loads":3}},"graphState":""})");

    // Turns seconds into a sample index or a length in samples, rounding towards zero.
    const auto at = [&](double seconds) { return static_cast<int>(seconds * rate); };
    // An empty list stands for a new instance, which is given no --state option. The other entry
    // loads the chunk. Both go through the same checks.
    const juce::StringArray states[] = { {}, { "--state", savedWithoutGraph.getFullPathName() } };
    for (const auto& state : states) {
        const auto which = state.isEmpty() ? "new instance" : "chunk without a graph";
        const auto played = folder.getChildFile("instrument.wav");
        juce::StringArray arguments { BRISEL_HOST_PROGRAM, "render", instrument.getFullPathName(), "--seconds", "1", "--midi",
                                      pageGraphMidi.getFullPathName(), "--out", played.getFullPathName() };
        arguments.addArray(state);
        // These names are not const because the analyzer's run below assigns its own result to
        // them through std::tie.
        auto [code, output] = runHost(arguments);
        ASSERT_EQ(code, 0u) << which << ": " << output;
        const auto audio = readWav(played);
        ASSERT_EQ(audio.getNumSamples(), rate) << which;
        EXPECT_EQ(audio.getMagnitude(0, 0, at(notes[0].on)), 0.0f) << which;   // nothing before the first note
        for (const auto& n : notes) {
            // 20 ms are cut from both ends of the note, so neither its attack nor its release
            // counts towards the level.
            const int from = at(n.on + 0.02), length = at(n.off - n.on - 0.04);
            EXPECT_GT(audio.getRMSLevel(0, from, length), 0.01f) << which << " note " << n.number;
            // The two channels must have equal peaks to the last bit, so the instrument has to
            // send the same level to both sides.
            EXPECT_EQ(audio.getMagnitude(0, from, length), audio.getMagnitude(1, from, length)) << which << " note " << n.number;
        }
        // The window of 0.1 s starts 20 ms after the first note's end. A small limit is used
        // instead of zero, so the last of a release may still be fading. The next note of the
        // fixture must not begin inside this window.
        EXPECT_LT(audio.getMagnitude(0, at(notes[0].off + 0.02), at(0.1)), 1e-4f) << which;   // let go at the note-off

        const auto passed = folder.getChildFile("analyzer.wav");
        arguments = { BRISEL_HOST_PROGRAM, "render", analyzer.getFullPathName(), "--seconds", "1", "--input", pageGraphInput.getFullPathName(),
                      "--out", passed.getFullPathName() };
        arguments.addArray(state);
        std::tie(code, output) = runHost(arguments);
        ASSERT_EQ(code, 0u) << which << ": " << output;
        const auto through = readWav(passed);
        ASSERT_EQ(through.getNumSamples(), rate) << which;
        // Past the roots' fade-in, each output is its own input, sample for sample.
        for (int c = 0; c < 2; ++c) {
            // Keeps the largest difference of the channel, so a mismatch gives one failure with
            // its size instead of one for each of tens of thousands of samples.
            float worst = 0;
            for (int i = at(0.05); i < rate; ++i)
                worst = std::max(worst, std::abs(through.getSample(c, i) - input.getSample(c, i)));
            EXPECT_LT(worst, 1e-6f) << which << " channel " << c;
        }
    }
}

// A --graph batch takes the place of the edition's initial graph, as a stored project's graph does, also
// when it is applied after resources: each edition's own initial graph given as the batch, which shares
// every node with it, plays what a new instance plays, with any other options.
TEST_F(RenderCommand, AGraphBatchTakesTheInitialGraphsPlaceWithOrWithoutResources) {
    constexpr int rate = 48000;
    // Called only for the files it writes. The returned input buffer is not needed, because the
    // renders here are compared with each other.
    writePageGraphInputs();
    const auto saved = folder.getChildFile("saved.json");
    // The chunk's own graph names a node type that does not exist, so it could not be applied. A
    // render that succeeds with this chunk shows that --graph took its place before it was tried.
    saved.replaceWithText(R"({"appState":{"page":{"loads":3}},"graphState":"[[0,9,\"no_such_type\"],[5]]"})");
    const auto nothing = folder.getChildFile("nothing.json");
    // An empty batch is a valid one that changes nothing. Given at 0.5 s it checks that applying a
    // timed batch does not disturb the sound that is already playing.
    nothing.replaceWithText("[]");

    // The bundle is held by reference, to a file object of the fixture that outlives the list. The
    // options in plays give each edition something to sound: notes for the instrument, an input
    // file for the analyzer.
    struct Edition { const juce::File& bundle; juce::StringArray plays; };
    const Edition editions[] = { { instrument, { "--midi", pageGraphMidi.getFullPathName() } }, { analyzer, { "--input", pageGraphInput.getFullPathName() } } };
    const juce::StringArray others[] = { {},
                                         { "--resource", "tone=" + toneFile.getFullPathName() },
                                         { "--resource", "tone=" + toneFile.getFullPathName(), "--state", saved.getFullPathName() },
                                         { "--state", saved.getFullPathName(), "--graph-at", "0.5=" + nothing.getFullPathName() } };
    for (const auto& edition : editions) {
        // The state command prints what a new instance would save. Its graphState is itself the
        // text of a batch, so it can be written to a file as it is and given back through --graph.
        const auto [stateCode, stateOutput] = runHost({ BRISEL_HOST_PROGRAM, "state", edition.bundle.getFullPathName() });
        ASSERT_EQ(stateCode, 0u) << stateOutput;
        // A missing graphState turns into an empty string here and fails at the next check, which
        // prints the output, instead of throwing.
        const auto initial = report(stateOutput).value("graphState", std::string());
        ASSERT_FALSE(initial.empty()) << stateOutput;
        const auto batch = folder.getChildFile("initial.json");
        batch.replaceWithText(initial);

        // The reference and each variant start from a copy of these arguments, so the options
        // under test are the only difference between the runs.
        juce::StringArray common { BRISEL_HOST_PROGRAM, "render", edition.bundle.getFullPathName(), "--seconds", "1" };
        common.addArray(edition.plays);
        auto reference = common;
        reference.addArray({ "--out", folder.getChildFile("reference.wav").getFullPathName() });
        const auto [referenceCode, referenceOutput] = runHost(reference);
        ASSERT_EQ(referenceCode, 0u) << referenceOutput;
        const auto expected = readWav(folder.getChildFile("reference.wav"));
        // Two silent files would also be equal. This makes sure that the comparison below is made
        // against something that can be heard.
        ASSERT_GT(expected.getMagnitude(0, 0, rate), 0.01f) << edition.bundle.getFileName();

        for (const auto& more : others) {
            auto arguments = common;
            arguments.addArray({ "--graph", batch.getFullPathName(), "--out", folder.getChildFile("batch.wav").getFullPathName() });
            arguments.addArray(more);
            const auto what = edition.bundle.getFileName() + " " + more.joinIntoString(" ");
            const auto [code, output] = runHost(arguments);
            ASSERT_EQ(code, 0u) << what << ": " << output;
            // The same file name is used by each variant. The exit code is checked first, so this
            // reads the render that has just finished and not one left by an earlier variant.
            const auto played = readWav(folder.getChildFile("batch.wav"));
            ASSERT_EQ(played.getNumSamples(), rate) << what;
            // The check is fatal, so the test stops at the first sample that differs and names it,
            // instead of reporting up to 96000 of them.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < rate; ++i)
                    ASSERT_NEAR(played.getSample(c, i), expected.getSample(c, i), 1e-6f) << what << " channel " << c << " sample " << i;
        }
    }
}

// One sampler voice: a note that comes while the last one still sounds, held on (gate mode, one voice for
// two notes) or let go in trigger mode, takes over at its own sample without a gap: the sound stays at its
// level right through, a steady sample's fade-out and fade-in adding up.
TEST_F(RenderCommand, ANoteTakenWhileTheLastStillSoundsTakesOverWithoutAGap) {
    // Both modes have to give the same steady level. They differ in when the first key is let go
    // and in what that means for its sound.
    for (const char* mode : { "gate", "trigger" }) {
        const auto graph = folder.getChildFile(juce::String(mode) + ".json");
        // Node 3 is the only voice, so the second note has to take it from the first. The left
        // root gets the product of the sampler's outputs 1 and 2, which is the channel measured
        // below.
        graph.replaceWithText("[[0,1,\"root\"],[0,2,\"root\"],[0,3,\"brisel::multisample\"],[0,4,\"mul\"],[2,1,4,0],[2,4,3,1],"
                              "[2,4,3,2],[2,2,3,0],[3,1,\"channel\",0],[3,2,\"channel\",1],[3,1,\"fadeInMs\",0],[3,2,\"fadeInMs\",0],"
                              "[3,3,\"path\",\"tone\"],[3,3,\"mode\",\"" + juce::String(mode) + "\"],[3,3,\"totalVoices\",1],[4,[1,2]],[5]]");
        // In gate mode the first key is held until 0.3 s, past the second note-on at 0.2 s, so the
        // notes overlap. In trigger mode it is let go at 0.15 s, before the second note, and its
        // sound has to go on without the key.
        const bool legato = juce::String(mode) == "gate";
        juce::MidiMessageSequence track;
        // Event times are in ticks: 0.05 s × 960 = tick 48, and the second note-on at 0.2 s is
        // tick 192.
        track.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(90)), 0.05 * 960);
        track.addEvent(juce::MidiMessage::noteOff(1, 60), (legato ? 0.3 : 0.15) * 960);
        // 0.2 s is sample 9600, which is 18 × 512 + 384. The takeover therefore happens 384
        // samples into a block and would be heard early or late if it were moved to a block edge.
        track.addEvent(juce::MidiMessage::noteOn(1, 64, static_cast<juce::uint8>(90)), 0.2 * 960);   // inside a block of 512
        track.addEvent(juce::MidiMessage::noteOff(1, 64), 0.35 * 960);
        juce::MidiFile midi;
        midi.setTicksPerQuarterNote(480);   // at the file's 120 BPM: 960 ticks a second
        midi.addTrack(track);
        const auto midiFile = folder.getChildFile(juce::String(mode) + ".mid");
        {
            // The stream lives in its own scope, so it is flushed and closed before the host opens
            // the file.
            juce::FileOutputStream stream(midiFile);
            ASSERT_TRUE(midi.writeTo(stream));
        }
        const auto out = folder.getChildFile(juce::String(mode) + ".wav");
        const auto [code, output] = runHost({ BRISEL_HOST_PROGRAM, "render", instrument.getFullPathName(), "--seconds", "0.4", "--midi",
                                              midiFile.getFullPathName(), "--out", out.getFullPathName(), "--graph", graph.getFullPathName(),
                                              "--resource", "tone=" + toneFile.getFullPathName() });
        ASSERT_EQ(code, 0u) << mode << ": " << output;
        const auto audio = readWav(out);
        ASSERT_EQ(audio.getNumSamples(), 19200) << mode;
        // The velocity scales the tone linearly: 0.25 × 90 / 127 is about 0.177. The allowed 2 %
        // is then about 0.0035.
        const float level = 0.25f * 90.0f / 127.0f;
        const auto during = audio.findMinMax(0, static_cast<int>(0.1 * 48000), static_cast<int>(0.2 * 48000));   // 0.1 s to 0.3 s
        // The window runs over the takeover at 0.2 s. The minimum would show a gap or a dip
        // between the two notes, the maximum a bump from both sounding at full level at once.
        EXPECT_NEAR(during.getStart(), level, 0.02f * level) << mode;
        EXPECT_NEAR(during.getEnd(), level, 0.02f * level) << mode;
    }
}

TEST_F(RenderCommand, EachBadOptionExitsWithOneLine) {
    const auto out = folder.getChildFile("bad.wav");
    const auto missing = folder.getChildFile("missing.json").getFullPathName();
    const auto corrupt = folder.getChildFile("corrupt.wav");
    corrupt.replaceWithText("RIFF, but nothing after it");
    struct Case { juce::StringArray more; juce::String expected; };
    // The cases are added to a render of half a second that already has one --graph. That is why 2
    // s is after its end, and why a second --graph makes two batches for three instances, which is
    // neither one for all nor one for each. Where an expected text ends in the middle of a
    // message, the rest is the reason given by a lower layer.
    const Case cases[] = {
        { { "--bpm", "0" }, "brisel-host: --bpm takes a tempo above 0" },
        { { "--bpm", "120:fast" }, "brisel-host: --bpm takes a tempo above 0" },
        { { "--bpm", "120:" }, "brisel-host: --bpm takes a tempo above 0" },
        { { "--time-signature", "4/3" }, "brisel-host: --time-signature takes N/D" },
        { { "--time-signature", "0/4" }, "brisel-host: --time-signature takes N/D" },
        { { "--time-signature", "seven" }, "brisel-host: --time-signature takes N/D" },
        { { "--instances", "0" }, "brisel-host: --instances takes a whole number from 1 to 64" },
        { { "--instances", "2.5" }, "brisel-host: --instances takes a whole number from 1 to 64" },
        { { "--instances", "3", "--graph", constFile.getFullPathName() }, "brisel-host: --graph is given once, or once for each of the 3 instances" },
        { { "--graph-at", "soon=" + quieter.getFullPathName() }, "brisel-host: --graph-at takes SECONDS=BATCH.json" },
        { { "--graph-at", "-1=" + quieter.getFullPathName() }, "brisel-host: --graph-at takes SECONDS=BATCH.json" },
        { { "--graph-at", "0.1=" + missing }, "brisel-host: cannot read the graph file: " + missing },
        { { "--graph-at", "2=" + quieter.getFullPathName() }, "brisel-host: --graph-at 2 s is after the render's end" },
        { { "--graph-at", "0.1=" + unknownType.getFullPathName() }, "brisel-host: the graph batch unknown.json at 0.1 s failed: " },
        { { "--graph-at", "0.1=" + toneFile.getFullPathName() }, "brisel-host: the graph batch tone.wav at 0.1 s is not a JSON array" },
        { { "--resource", "tone" }, "brisel-host: a resource is given as NAME=FILE: tone" },
        { { "--resource", "tone=" + missing }, "brisel-host: cannot read the resource file: " + missing },
        { { "--resource", "tone=" + corrupt.getFullPathName() }, "brisel-host: cannot decode the resource tone (" + corrupt.getFullPathName() + "): Failed to" },
    };
    for (const auto& c : cases)
        expectRefused(render(out, constFile, c.more), c.expected);
}

// The host's transport reaches the graph: ten minutes of a tempo ramp in 6/8, the host's position on
// the left and the graph's own clock, driven by the host's tempo while it plays, on the right.
TEST_F(RenderCommand, TheHostsTransportReachesTheGraphAndItsClockFollowsTheTempo) {
    const auto clocks = folder.getChildFile("clocks.json");
    // The left root gets the host's position directly. The right root gets node 7, the graph's own
    // clock, whose inputs are appended in the order it takes them: the host's tempo, its play
    // state and a constant 0. The fades are off so that the samples are the plain values.
    clocks.replaceWithText(R"([[0,1,"root"],[0,2,"root"],[0,3,"brisel::host_ppq"],[0,4,"brisel::host_bpm"],)"
                           R"([0,5,"brisel::host_playback_state"],[0,6,"const"],[0,7,"brisel::ppq_time"],)"
                           R"([2,1,3,0],[2,2,7,0],[2,7,4,0],[2,7,5,0],[2,7,6,0],[3,1,"channel",0],[3,2,"channel",1],)"
                           R"([3,1,"fadeInMs",0],[3,2,"fadeInMs",0],[3,6,"value",0],[4,[1,2]],[5]])");
    // 600 s at 8000 Hz are 4,800,000 samples, or exactly 9600 blocks of 500. A block size that
    // does not divide the total would make the loop below read past the end of the buffer.
    const double rate = 8000, start = 98.5, end = 140.0;
    const int block = 500, seconds = 600;
    const auto out = folder.getChildFile("clocks.wav");
    // Position is counted in quarter notes, so the 6/8 signature must not change either clock. The
    // expected values below do not use it at all.
    const auto [code, output] = runHost({ BRISEL_HOST_PROGRAM, "render", instrument.getFullPathName(), "--out", out.getFullPathName(),
                                          "--graph", clocks.getFullPathName(), "--seconds", juce::String(seconds), "--rate", "8000",
                                          "--block", juce::String(block), "--bpm", "98.5:140", "--playing", "--time-signature", "6/8" });
    ASSERT_EQ(code, 0u) << output;
    const auto audio = readWav(out);
    const int total = seconds * static_cast<int>(rate);
    ASSERT_EQ(audio.getNumSamples(), total);

    // Within a block the host reports the tempo and position of its first sample; the position is the
    // linear ramp's integral, and the clock adds the block's tempo (as a float signal) sample by sample.
    const auto bpmAt = [&](double sample) { return start + (end - start) * sample / total; };
    // The distance from a value to the next float above it, which is the finest step the rendered
    // signal can show. It grows with the value: near position 1192 it is about 0.00012, so a fixed
    // margin would be too wide at the start or too narrow at the end.
    const auto ulp = [](double x) { return std::nextafter(static_cast<float>(x), 1e9f) - static_cast<float>(x); };
    double clock = 0.0;
    int checked = 0;
    for (int b = 0; b * block < total; ++b) {
        const double s = static_cast<double>(b) * block;
        // Start tempo times s plus half the slope times s squared, in BPM × samples, then divided
        // down to quarter notes. Half way, at s = 2,400,000, this gives (236,400,000 + 24,900,000)
        // / 8000 / 60 = 544.375, which is five minutes at a mean of 108.875 BPM.
        const double position = (start * s + (end - start) * s * s / (2.0 * total)) / rate / 60.0;
        // Rounded to float first, since the graph's clock gets the tempo as a float signal. Adding
        // up the double value instead would drift away from it over millions of samples.
        const float blockBpm = static_cast<float>(bpmAt(s));
        for (int i = 0; i < block; ++i) {
            const int k = b * block + i;
            // The edges of each block are where a tempo or position would be taken from the wrong
            // block. 7919 is prime, so the other checks land at changing offsets inside the
            // blocks.
            if (i == 0 || i == block - 1 || k % 7919 == 0) {
                ASSERT_NEAR(audio.getSample(0, k), position, 2 * ulp(position)) << k;
                ASSERT_NEAR(audio.getSample(1, k), clock, 2 * ulp(clock)) << k;
                ++checked;
            }
            // Added after the check, because a sample shows the clock before its own step: sample
            // 0 is 0. It must run for all samples, also the unchecked ones, or the sum falls
            // behind.
            clock += static_cast<double>(blockBpm) / 60.0 / rate;
        }
    }
    // Guards against a loop that checks next to nothing: 9600 blocks with two edges each are 19200
    // checks, and the multiples of 7919 add about 600 more.
    EXPECT_GT(checked, 19000);
    // Ten minutes at a mean of 119.25 BPM, less the last block at 140 BPM.
    EXPECT_NEAR(audio.getSample(0, total - 1), 1192.5 - 140.0 / 60.0 * block / rate, 0.01);
}

TEST_F(RenderCommand, TheHostsTempoPlayStateAndTimeSignatureReachTheGraph) {
    // Left: tempo times play state; right: 100 × numerator + denominator.
    const auto transport = folder.getChildFile("transport.json");
    // Node 5 multiplies tempo and play state for the left root. Node 8 multiplies the constant 100
    // by output 0 of the time signature node, and node 9 adds its output 1, so one channel carries
    // both numbers.
    transport.replaceWithText(R"([[0,1,"root"],[0,2,"root"],[0,3,"brisel::host_bpm"],[0,4,"brisel::host_playback_state"],)"
                              R"([0,5,"mul"],[0,6,"brisel::host_time_signature"],[0,7,"const"],[0,8,"mul"],[0,9,"add"],)"
                              R"([2,5,3,0],[2,5,4,0],[2,8,7,0],[2,8,6,0],[2,9,8,0],[2,9,6,1],[2,1,5,0],[2,2,9,0],)"
                              R"([3,1,"channel",0],[3,2,"channel",1],[3,1,"fadeInMs",0],[3,2,"fadeInMs",0],[3,7,"value",100],)"
                              R"([4,[1,2]],[5]])");
    struct Case { juce::StringArray more; float left, right; };
    // 6/8 gives 100 × 6 + 8 = 608 and 7/4 gives 704. The second case has no --playing, so its play
    // state of 0 makes the left channel 0 although the tempo is 72.
    const Case cases[] = {
        { { "--bpm", "98.5", "--playing", "--time-signature", "6/8" }, 98.5f, 608.0f },
        { { "--bpm", "72", "--time-signature", "7/4" }, 0.0f, 704.0f },
    };
    for (const auto& c : cases) {
        const auto audio = renderedAudio(folder.getChildFile("transport.wav"), transport, c.more);
        ASSERT_EQ(audio.getNumSamples(), 24000);
        // Sample 0 is the start of the new root's fade, silent even without a fade time.
        for (int i : { 1, 255, 256, 23999 }) {
            // Exact comparison works because the values used here, 98.5 among them, have an exact
            // float form.
            EXPECT_EQ(audio.getSample(0, i), c.left) << c.more.joinIntoString(" ") << " " << i;
            EXPECT_EQ(audio.getSample(1, i), c.right) << c.more.joinIntoString(" ") << " " << i;
        }
    }
}

TEST_F(RenderCommand, NumbersThatAreNotFiniteOrOutOfRangeAreRefusedWithOneLine) {
    const auto out = folder.getChildFile("numbers.wav");
    struct Case { juce::StringArray more; juce::String expected; };
    // Each kind of bad number has a case: not finite, too large for a double (1e400), just outside
    // the range (999 and 65537), followed by other text (48000Hz), and an exponent where a whole
    // number is wanted (1e3). Most messages repeat the argument as it was typed, not as it was
    // parsed.
    const Case cases[] = {
        { { "--rate", "nan" }, "brisel-host: --rate takes a number from 1000 to 768000: nan" },
        { { "--rate", "inf" }, "brisel-host: --rate takes a number from 1000 to 768000: inf" },
        { { "--rate", "999" }, "brisel-host: --rate takes a number from 1000 to 768000: 999" },
        { { "--rate", "48000Hz" }, "brisel-host: --rate takes a number from 1000 to 768000: 48000Hz" },
        { { "--seconds", "-inf" }, "brisel-host: --seconds takes a number from 0 to 86400: -inf" },
        { { "--seconds", "1e400" }, "brisel-host: --seconds takes a number from 0 to 86400: 1e400" },
        { { "--seconds", "-0.5" }, "brisel-host: --seconds takes a number from 0 to 86400: -0.5" },
        { { "--block", "0" }, "brisel-host: --block takes a whole number from 1 to 65536: 0" },
        { { "--block", "1e3" }, "brisel-host: --block takes a whole number from 1 to 65536: 1e3" },
        { { "--block", "65537" }, "brisel-host: --block takes a whole number from 1 to 65536: 65537" },
        { { "--bpm", "nan" }, "brisel-host: --bpm takes a tempo above 0" },
        { { "--bpm", "120:inf" }, "brisel-host: --bpm takes a tempo above 0" },
        { { "--graph-at", "nan=" + quieter.getFullPathName() }, "brisel-host: --graph-at takes SECONDS=BATCH.json" },
    };
    for (const auto& c : cases) {
        expectRefused(render(out, constFile, c.more), c.expected);
        EXPECT_FALSE(out.exists()) << c.more.joinIntoString(" ");
    }

    const juce::String program = BRISEL_HOST_PROGRAM;
    // Here more holds the whole command line, not options to add. The limits belong to the
    // command: offline and editor take at most 3600 seconds, while render takes up to 86400.
    const Case others[] = {
        { { program, "offline", "--graph", constFile.getFullPathName(), "--out", out.getFullPathName(), "--seconds", "nan" },
          "brisel-host: --seconds takes a number from 0 to 3600: nan" },
        { { program, "offline", "--graph", constFile.getFullPathName(), "--out", out.getFullPathName(), "--seconds", "3601" },
          "brisel-host: --seconds takes a number from 0 to 3600: 3601" },
        { { program, "editor", instrument.getFullPathName(), "--seconds", "inf" }, "brisel-host: --seconds takes a number from 0 to 3600: inf" },
        { { program, "editor", instrument.getFullPathName(), "--open", "2.5" }, "brisel-host: --open takes a whole number from 0 to 100: 2.5" },
        { { program, "editor", instrument.getFullPathName(), "--transport", "0" }, "brisel-host: --transport takes a number from 1 to 1000: 0" },
        { { program, "editor", instrument.getFullPathName(), "--after", "-1" }, "brisel-host: --after takes a number from 0 to 3600: -1" },
    };
    for (const auto& c : others) {
        const auto [code, output] = runHost(c.more);
        EXPECT_EQ(code, 1u) << c.more.joinIntoString(" ");
        // Compared in full, with only the line end trimmed, so a second line or a usage text after
        // the message would fail.
        EXPECT_EQ(output.trimEnd(), c.expected) << c.more.joinIntoString(" ");
        EXPECT_FALSE(out.exists()) << c.more.joinIntoString(" ");
    }
}

// A host without a display that only plays the plug-in, as a headless render or a plug-in scan does,
// starts no web view helper (which could not open a display): nothing of one on either stream.
TEST_F(RenderCommand, AHeadlessRenderStartsNoWebViewHelper) {
    const auto out = folder.getChildFile("headless.wav");
    // The variable is removed for the host alone through env, and the test's own environment stays
    // as it is. Three seconds in real time give a helper, if one were started, time to fail and
    // print something.
    const auto [code, output] = runHost({ "env", "-u", "DISPLAY", BRISEL_HOST_PROGRAM, "render", instrument.getFullPathName(), "--seconds",
                                          "3", "--real-time", "--out", out.getFullPathName() });
    EXPECT_EQ(code, 0u) << output;
    // Two texts are looked for: a complaint about the display itself and one about the helper. The
    // exit code alone would not show either, since the render can succeed in spite of them.
    EXPECT_FALSE(output.contains("X display")) << output;
    EXPECT_FALSE(output.contains("web view helper")) << output;
}

// No opening: the host loads and prepares the plug-in and only runs for the time after the last opening,
// as it does after an editor closed (what a benchmark compares an editor's host with).
TEST_F(RenderCommand, AnEditorCommandThatOpensNoEditorOnlyRunsTheHost) {
    const auto [code, output] = runHost({ BRISEL_HOST_PROGRAM, "editor", instrument.getFullPathName(), "--open", "0", "--after", "0.2" });
    EXPECT_EQ(code, 0u) << output;
    // The report is taken from the last line that begins with a brace, so lines printed before it
    // do no harm. Without such a line the whole output is tried. Parsing is told not to throw: bad
    // text gives a discarded value, which the next check reports along with the output.
    const auto report = nlohmann::json::parse(output.fromLastOccurrenceOf("\n{", true, false).trim().toStdString(), nullptr, false);
    ASSERT_TRUE(report.is_object()) << output;
    // The defaults are -1, so a field missing from the report fails the check instead of passing
    // for the expected 0.
    EXPECT_EQ(report.value("openings", -1), 0) << output;
    EXPECT_EQ(report.value("width", -1), 0) << output;
    EXPECT_EQ(report.value("editorCreatedMs", -1.0), 0.0) << output;
}

// The names in a folder, sorted: a render leaves nothing but its output behind.
juce::StringArray namesIn(const juce::File& folder) {
    juce::StringArray names;
    // Looks at this folder only, not below it, and lists folders as well as files. Hidden entries
    // are left out.
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
        names.add(entry.getFile().getFileName());
    // The order in which a directory is read is not fixed. Sorting lets two listings be compared
    // directly with ==.
    names.sort(false);
    return names;
}

TEST_F(RenderCommand, AStoredGraphThatFailsToApplyExitsWithTheReasonAndLeavesTheTargetAsItWas) {
    const auto out = folder.getChildFile("kept.wav");
    // The target holds plain text instead of a sound, so one string comparison shows whether it
    // was touched.
    out.replaceWithText("the earlier render");
    const auto notJson = folder.getChildFile("not-json.json");
    // The array is never closed, so this batch fails in the parser. The unknown node type is valid
    // JSON and fails only when it is applied, which has its own message.
    notJson.replaceWithText("[[0,1,\"root\"");
    const auto chunk = folder.getChildFile("chunk.json");
    // The graph is stored as a string inside the chunk, so it is JSON within JSON. The outer
    // object parses well and the error comes from the node type in the inner text.
    chunk.replaceWithText(nlohmann::json({ { "appState", { { "kept", true } } }, { "graphState", "[[0,9,\"no_such_type\"],[5]]" } }).dump());
    // Taken once the inputs and the target exist, so the same list is right after a failure and
    // also after the last render, which replaces kept.wav without adding a name.
    const auto before = namesIn(folder);

    struct Case { juce::StringArray arguments; juce::String expected; };
    const juce::String program = BRISEL_HOST_PROGRAM;
    const juce::StringArray common { program, "render", instrument.getFullPathName(), "--out", out.getFullPathName(), "--seconds", "0.5" };
    // Works on a copy, so the options of one case do not pile up in the next.
    const auto with = [&](const juce::StringArray& more) { auto all = common; all.addArray(more); return all; };
    const Case cases[] = {
        { with({ "--graph", unknownType.getFullPathName() }), "brisel-host: the stored graph did not apply: Failed to re-apply stored graph instructions: " },
        { with({ "--graph", notJson.getFullPathName() }), "brisel-host: the stored graph did not apply: Failed to parse stored graph instructions: " },
        { with({ "--state", chunk.getFullPathName() }), "brisel-host: the stored graph did not apply: Failed to re-apply stored graph instructions: " },
        { with({ "--state", chunk.getFullPathName(), "--instances", "2" }), "brisel-host: the stored graph did not apply: Failed to re-apply" },
    };
    for (const auto& c : cases) {
        expectRefused(c.arguments, c.expected);
        EXPECT_EQ(out.loadFileAsString(), "the earlier render");
        // Also covers the case with two instances, which would write to numbered names beside the
        // target: a leftover kept-1.wav would appear here and not in the target's content.
        EXPECT_EQ(namesIn(folder), before) << c.arguments.joinIntoString(" ");
    }

    // A graph that applies replaces the target, and leaves nothing else behind.
    const auto [code, output] = runHost(with({ "--graph", constFile.getFullPathName() }));
    ASSERT_EQ(code, 0u) << output;
    EXPECT_EQ(readWav(out).getNumSamples(), 24000);
    EXPECT_EQ(namesIn(folder), before);
}

// Both renders onto a full disk: a tmpfs of 192 KiB, mounted in a mount namespace of the test's own
// (with a user namespace, so no privilege is needed), holding the earlier file beside the target.
TEST_F(RenderCommand, ARenderOntoAFullDiskExitsWithTheReasonAndKeepsTheEarlierFile) {
    // Tries the same kind of mount first, with a tiny disk. Systems that do not allow user
    // namespaces skip the test, because a failure there would say nothing about the host.
    if (std::system("unshare -rm sh -c 'mount -t tmpfs -o size=4k tmpfs /mnt' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "cannot make a mount namespace with a tmpfs here (unshare -rm refused)";
    const juce::String program = BRISEL_HOST_PROGRAM;
    const juce::String disk = folder.getChildFile("disk").getFullPathName();
    // The folder is only the mount point. The disk mounted on it is seen inside the namespace
    // alone and goes away with it, so there is nothing to unmount and each case starts with an
    // empty one.
    folder.getChildFile("disk").createDirectory();
    const juce::String out = disk + "/out.wav";
    struct Case { juce::String command; juce::String expected; };
    // Five seconds of 24-bit sound at 44.1 kHz take more than 600 KB for a single channel, well
    // over the 192 KiB of the disk. Both renders therefore run out of space while writing, not
    // when they open the file.
    const Case cases[] = {
        { program + " render '" + instrument.getFullPathName() + "' --out " + out + " --graph " + constFile.getFullPathName() +
              " --seconds 5",
          "brisel-host: cannot write " + out + "; it is unchanged" },
        { program + " offline --graph " + constFile.getFullPathName() + " --seconds 5 --out " + out,
          "brisel-host: Failed to write audio frames" },
    };
    for (const auto& c : cases) {
        // Inside the namespace: the earlier file, the render, then what the disk holds afterwards.
        const juce::String script = "mount -t tmpfs -o size=192k tmpfs " + disk + " && printf 'the earlier render' > " + out +
                                    " && " + c.command + "; echo \"exit $?\"; echo \"kept $(cat " + out + ")\"; echo \"names $(ls -A " +
                                    disk + ")\"";
        const auto [code, output] = runHost({ "unshare", "-rm", "sh", "-c", script }, 60000);
        // This is the code of the script, whose last command is an echo, and not that of the host.
        // The host's own code is read from the line beginning with exit.
        ASSERT_EQ(code, 0u) << output;
        EXPECT_TRUE(output.contains("\nexit 1\n")) << c.command << ": " << output;
        // Compares the whole list, so there must be exactly one message line, with exactly this
        // text.
        EXPECT_EQ(linesStartingWith(output, "brisel-host:"), juce::StringArray(c.expected)) << output;
        EXPECT_TRUE(output.contains("\nkept the earlier render\n")) << output;
        EXPECT_TRUE(output.contains("\nnames out.wav\n")) << output;   // no temporary file left behind
        // A failed render must not print a report, which would begin with a brace.
        EXPECT_TRUE(linesStartingWith(output, "{").isEmpty()) << output;
    }
}

// Starts the host with its output in a file; answers its process id.
pid_t startHost(const juce::StringArray& arguments, const juce::File& output) {
    std::vector<std::string> texts;
    for (const auto& argument : arguments)
        texts.push_back(argument.toStdString());
    // The pointers refer to the characters inside texts, so that vector has to be complete first:
    // a later push_back could move the strings and leave the pointers dangling. It also has to
    // live until the spawn call returns.
    std::vector<char*> argv;
    for (auto& text : texts)
        argv.push_back(text.data());
    // The argument list has no length of its own, and its end is marked by a null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Truncating on open means that each start begins with an empty log, so a message from an
    // earlier case cannot satisfy the checks of a later one.
    posix_spawn_file_actions_addopen(&actions, 1, output.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Has to come after the open: it makes the error stream a copy of what the standard output is
    // by then, which is the file. The other way round, errors would go to the test's own output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // The program is started by its path, without a search through PATH. The call returns an error
    // number instead of setting errno. On success the child belongs to the caller, who has to wait
    // for it or it stays behind as a zombie.
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

// The temporary file a render writes beside the target, once it has begun writing.
bool temporaryFileBeside(const juce::File& target) {
    // An empty file does not count: it may exist before the first samples are written. For
    // long.wav the pattern is long_temp*, which the target itself does not match.
    for (const auto& entry : juce::RangedDirectoryIterator(target.getParentDirectory(), false, target.getFileNameWithoutExtension() + "_temp*"))
        if (entry.getFileSize() > 0)
            return true;
    return false;
}

TEST_F(RenderCommand, AnInterruptedRenderRemovesItsTemporaryFileAndEndsByTheSignal) {
    const auto out = folder.getChildFile("long.wav");
    const auto log = folder.getChildFile("host-output.txt");
    // Created ahead of the first listing. Otherwise the log would appear as a new name in the
    // folder and look like something the render left behind.
    log.create();
    const juce::String program = BRISEL_HOST_PROGRAM;
    struct Case { juce::StringArray arguments; int signal; };
    // Long renders, stopped as soon as they write: neither comes near its end.
    const juce::StringArray plugin { program, "render", instrument.getFullPathName(), "--out", out.getFullPathName(),
                                     "--graph", constFile.getFullPathName(), "--seconds", "600" };
    const juce::StringArray offlineRender { program, "offline", "--graph", constFile.getFullPathName(), "--seconds", "3600",
                                            "--out", out.getFullPathName() };
    // Both commands get both signals, since each of the two has its own way of writing and must
    // clean up for either signal.
    const Case cases[] = { { plugin, SIGINT }, { plugin, SIGTERM }, { offlineRender, SIGINT }, { offlineRender, SIGTERM } };
    for (const auto& c : cases) {
        const auto what = c.arguments[1] + " " + juce::String(strsignal(c.signal));
        out.replaceWithText("the earlier render");
        const auto before = namesIn(folder);
        const pid_t pid = startHost(c.arguments, log);
        ASSERT_GT(pid, 0) << what;
        int status = 0;
        bool ended = false;
        // Waits up to about a minute for the first written bytes, in steps of 10 ms. It also stops
        // when the host has ended, so an early failure is reported at once.
        for (int wait = 0; wait < 6000 && !ended && !temporaryFileBeside(out); ++wait) {
            // With WNOHANG the call returns 0 while the host runs and its process id once it has
            // ended. That also reaps it, so from then on the id must be neither waited for nor
            // signalled, which is what ended guards.
            ended = waitpid(pid, &status, WNOHANG) == pid;
            juce::Thread::sleep(10);
        }
        // Comes before the signal is sent: if the host had already ended, its process id could by
        // now belong to another process.
        ASSERT_FALSE(ended) << what << " ended before writing: " << log.loadFileAsString();
        ASSERT_TRUE(temporaryFileBeside(out)) << what;
        kill(pid, c.signal);
        // Bounded: a render that ignored the signal gets killed, and the checks below then fail.
        for (int wait = 0; wait < 3000 && !ended; ++wait) {
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!ended)
                juce::Thread::sleep(10);
        }
        if (!ended) {
            kill(pid, SIGKILL);
            // Blocks until the killed host is reaped, so it cannot write into the folder while the
            // next case is running. The status then names SIGKILL and not the signal that was
            // sent.
            waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(ended) << what;
        // The host must end by the signal itself and not with an exit code of its own, so that a
        // shell or script that started it can tell an interruption from an ordinary failure.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << what << ": status " << status;
        // The two commands word it differently, and either text is accepted for both. The log is
        // complete at this point because the host has been waited for.
        EXPECT_TRUE(log.loadFileAsString().contains("brisel-host: interrupted; " + out.getFullPathName() + " is unchanged")
                    || log.loadFileAsString().contains("brisel-host: Failed to render: stopped"))
            << what << ": " << log.loadFileAsString();
        EXPECT_EQ(out.loadFileAsString(), "the earlier render") << what;
        // The listing from before the start included the target and the log, so an equal one now
        // means that the temporary file seen earlier is gone.
        EXPECT_EQ(namesIn(folder), before) << what;
    }
}

} // namespace
