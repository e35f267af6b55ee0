// The multisample instrument: turn-taking between instances, pitch, gate and velocity, the three modes,
// its properties, and the guards for what the page may not have set yet.

#include "../core/ProcessorFixture.h"

#include <plugin-core/nodes/MultiSampleNode.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using Node = brisel::MultiSampleNode<float>;
constexpr double rate = 48000;
constexpr std::size_t blockSize = 256;
constexpr int rampSamples = 192;   // 4 ms at 48 kHz

brisel::MidiEvent noteOn(int note, int velocity, int at) { return { { 0x90, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity) }, at }; }
brisel::MidiEvent noteOff(int note, int at) { return { { 0x80, static_cast<std::uint8_t>(note), 0 }, at }; }
brisel::MidiEvent allNotesOff(int at) { return { { 0xb0, 123, 0 }, at }; }

// A resource whose sample i is i / 1000 (a ramp: the output's slope is the playback rate), or constant.
std::shared_ptr<elem::AudioBufferResource> resource(std::size_t samples, bool ramp = true, std::size_t channels = 1) {
    std::vector<std::vector<float>> data(channels, std::vector<float>(samples));
    for (auto& channel : data)
        for (std::size_t i = 0; i < samples; ++i)
            channel[i] = ramp ? static_cast<float>(i) / 1000.0f : 0.5f;
    std::vector<const float*> pointers;
    for (auto& channel : data)
        pointers.push_back(channel.data());
    return std::make_shared<elem::AudioBufferResource>(pointers.data(), channels, samples);
}

struct Rig {
    Node node;
    elem::SharedResourceMap resources;
    std::vector<std::vector<float>> out = std::vector<std::vector<float>>(4, std::vector<float>(blockSize));
    std::vector<float> gate, velocity, left;   // everything played so far

    explicit Rig(double sampleRate = rate) : node(1, sampleRate, static_cast<int>(blockSize)) {
        resources.add("ramp", resource(48000));
        resources.add("flat", resource(48000, false));
    }
    int set(const std::string& key, const elem::js::Value& value) { return node.setProperty(key, value, resources); }

    // One block with these events; null context for a runtime without a host.
    void play(std::vector<brisel::MidiEvent> events, std::size_t channels = 4, bool withHost = true) {
        brisel::PluginBlockContext host;
        host.midi = brisel::MidiBufferView({ events.data(), events.size() });
        host.midi.nextBlock(static_cast<int>(blockSize));
        std::vector<float*> pointers;
        for (auto& channel : out) {
            std::fill(channel.begin(), channel.end(), -1.0f);
            pointers.push_back(channel.data());
        }
        elem::BlockContext<float> context;
        context.outputData = pointers.data();
        context.numOutputChannels = channels;
        context.numSamples = blockSize;
        context.userData = withHost ? &host : nullptr;
        node.process(context);
        gate.insert(gate.end(), out[0].begin(), out[0].end());
        velocity.insert(velocity.end(), out[1].begin(), out[1].end());
        left.insert(left.end(), out[2].begin(), out[2].end());
    }
    void silence(int blocks) {
        for (int i = 0; i < blocks; ++i)
            play({});
    }
};

TEST(MultiSampleNode, InstancesTakeAlternatingNoteOnsByVoiceIndex) {
    Rig first, second, outside, unset;
    for (auto* rig : { &first, &second, &outside, &unset })
        rig->set("path", elem::js::Value("flat"));
    first.set("totalVoices", elem::js::Value(2));
    second.set("totalVoices", elem::js::Value(2));
    second.set("voiceIndex", elem::js::Value(1));
    outside.set("totalVoices", elem::js::Value(2));
    outside.set("voiceIndex", elem::js::Value(2));
    // "totalVoices" never set: the one instance takes every note rather than dividing by zero.
    const std::vector<brisel::MidiEvent> notes { noteOn(60, 127, 0), noteOn(62, 64, 64), noteOn(64, 32, 128), noteOn(65, 16, 192) };
    for (auto* rig : { &first, &second, &outside, &unset })
        rig->play(notes);
    // The instance's gate rises at each note it takes (a note taken while another is held moves the start).
    EXPECT_EQ(first.gate[0], 0.0f);   // 60 taken at 0, then 64 at 128: the gate stays 0 until 128
    EXPECT_EQ(first.gate[128], 1.0f);
    EXPECT_FLOAT_EQ(first.velocity[0], 32.0f / 127.0f);
    EXPECT_EQ(second.gate[191], 0.0f);
    EXPECT_EQ(second.gate[192], 1.0f);
    EXPECT_FLOAT_EQ(second.velocity[0], 16.0f / 127.0f);
    EXPECT_EQ(outside.gate, std::vector<float>(blockSize, 0.0f));
    EXPECT_EQ(outside.velocity, std::vector<float>(blockSize, 0.0f));
    EXPECT_FLOAT_EQ(unset.velocity[0], 16.0f / 127.0f);
    EXPECT_EQ(unset.gate[192], 1.0f);
}

TEST(MultiSampleNode, WithoutAnySampleMidiIsIgnoredAndTheTurnStays) {
    Rig rig;
    rig.set("totalVoices", elem::js::Value(2));
    rig.play({ noteOn(60, 100, 0) });             // no sample: not counted
    EXPECT_EQ(rig.set("path", elem::js::Value("missing")), 0);
    EXPECT_TRUE(rig.node.getPropertyWithDefault("path", {}).isUndefined());
    rig.play({ noteOn(60, 100, 0) });             // an unknown name leaves no sample either
    rig.set("path", elem::js::Value("flat"));
    rig.play({ noteOn(60, 100, 10) });            // still this instance's turn
    EXPECT_EQ(rig.gate[2 * blockSize + 10], 1.0f);
    EXPECT_EQ(rig.gate[2 * blockSize + 9], 0.0f);
}

TEST(MultiSampleNode, TheDefaultSamplePlaysTransposedAndANotesOwnSampleAtItsPitch) {
    struct Case { int note; double slope; };
    for (const auto& c : { Case { 60, 0.001 }, Case { 72, 0.002 }, Case { 48, 0.0005 }, Case { 67, 0.001 } }) {
        Rig rig;
        rig.resources.add("own", resource(48000));
        rig.set("path", elem::js::Value("ramp"));
        rig.set("notePaths", elem::js::Object { { "67", "own" } });
        rig.play({ noteOn(c.note, 127, 0) });
        rig.silence(2);
        // Past the 4 ms fade-in the output is the ramp read at the note's rate.
        for (std::size_t k : { 300u, 500u, 700u })
            EXPECT_NEAR(rig.left[k + 1] - rig.left[k], c.slope, 1e-6) << c.note << " " << k;
        EXPECT_NEAR(rig.left[500], 500 * c.slope, 1e-4) << c.note;
        EXPECT_EQ(rig.out[3][100], 0.0f);   // a mono sample leaves the second audio channel silent
    }
}

TEST(MultiSampleNode, TheGateRunsFromNoteOnToNoteOffAcrossBlocks) {
    Rig rig;
    rig.set("path", elem::js::Value("flat"));
    rig.play({ noteOn(60, 100, 10), noteOff(60, 40), noteOn(62, 100, 200) });
    rig.play({});
    rig.play({ noteOff(61, 5), noteOn(62, 0, 50) });   // another note's off changes nothing; velocity 0 ends 62
    rig.play({ noteOn(64, 100, 20), allNotesOff(30) });
    std::vector<float> expected(4 * blockSize, 0.0f);
    std::fill(expected.begin() + 10, expected.begin() + 40, 1.0f);
    std::fill(expected.begin() + 200, expected.begin() + 2 * blockSize + 50, 1.0f);
    std::fill(expected.begin() + 3 * blockSize + 20, expected.begin() + 3 * blockSize + 30, 1.0f);
    EXPECT_EQ(rig.gate, expected);
    EXPECT_FLOAT_EQ(rig.velocity.back(), 100.0f / 127.0f);   // the gain stays after the note ends
}

// How long a note plays after its note-off at sample 300, in each mode, from a constant sample.
TEST(MultiSampleNode, EachModeDoesWhatANoteOffMeans) {
    const auto lastSound = [](const std::vector<float>& left) {
        for (std::size_t k = left.size(); k-- > 0;)
            if (std::abs(left[k]) > 1e-6f)
                return static_cast<int>(k);
        return -1;
    };
    Rig trigger, gate, loop;
    for (auto* rig : { &trigger, &gate, &loop }) {
        rig->resources.add("short", resource(2000, false));
        rig->set("path", elem::js::Value("short"));
    }
    gate.set("mode", elem::js::Value("gate"));
    loop.set("mode", elem::js::Value("loop"));
    loop.set("loopStartOffset", elem::js::Value(0.25));
    loop.set("loopLength", elem::js::Value(0.25));
    for (auto* rig : { &trigger, &gate, &loop }) {
        rig->play({ noteOn(60, 100, 0) });
        rig->play({ noteOff(60, 300 - 256) });
        rig->silence(12);
    }
    EXPECT_EQ(lastSound(trigger.left), 1999);                    // to the end of the sample
    EXPECT_GE(lastSound(gate.left), 300);
    EXPECT_LE(lastSound(gate.left), 300 + rampSamples);         // faded within 4 ms
    EXPECT_EQ(lastSound(loop.left), 1999);                       // played on to the end after the loop

    // Held, the loop goes round between 500 and 1000 for as long as the note lasts.
    Rig held;
    held.resources.add("ramp2000", resource(2000));
    held.set("path", elem::js::Value("ramp2000"));
    held.set("mode", elem::js::Value("loop"));
    held.set("loopStartOffset", elem::js::Value(0.25));
    held.set("loopLength", elem::js::Value(0.25));
    held.play({ noteOn(60, 100, 0) });
    held.silence(20);
    for (std::size_t k = 1000; k < held.left.size(); ++k) {
        ASSERT_GE(held.left[k], 0.5f - 1e-4f) << k;
        ASSERT_LT(held.left[k], 1.0f) << k;
    }
}

TEST(MultiSampleNode, FadesInAndOutOver4MsAtTheNodesOwnRate) {
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 }) {
        Rig rig(sampleRate);
        rig.set("path", elem::js::Value("flat"));
        rig.set("mode", elem::js::Value("gate"));
        rig.play({ noteOn(60, 100, 0) });
        rig.silence(1);
        rig.play({ noteOff(60, 100) });
        rig.silence(2);
        const double ramp = sampleRate * 0.004;
        const std::size_t off = 2 * blockSize + 100;
        // Each sample takes the gain before its step: j / ramp on the way in, 1 - j / ramp on the way out.
        for (std::size_t j = 0; j < off; ++j)
            ASSERT_NEAR(rig.left[j], 0.5 * std::min(1.0, double(j) / ramp), 5e-5) << sampleRate << " sample " << j;
        for (std::size_t j = 0; j + off < rig.left.size(); ++j)
            ASSERT_NEAR(rig.left[off + j], 0.5 * std::max(0.0, 1.0 - double(j) / ramp), 5e-5) << sampleRate << " after the note-off, " << j;
    }
}

TEST(MultiSampleNode, ANoteTakenWhileTheLastStillSoundsCrossFadesAtItsOwnSample) {
    // Note 60 (the ramp at rate 1) from sample 0; note 72 (rate 2) at sample 100 of the second block,
    // the first released before it (trigger) or still held (loop, and gate with one voice for two notes).
    struct Case { const char* mode; bool released; };
    for (const auto& k : { Case { "trigger", true }, Case { "trigger", false }, Case { "loop", false }, Case { "gate", false } }) {
        Rig rig;
        rig.set("path", elem::js::Value("ramp"));
        rig.set("mode", elem::js::Value(k.mode));
        rig.set("loopLength", elem::js::Value(1));
        std::vector<brisel::MidiEvent> first { noteOn(60, 100, 0) };
        if (k.released)
            first.push_back(noteOff(60, 200));
        rig.play(first);
        rig.play({ noteOn(72, 100, 100) });
        rig.silence(1);
        const double ramp = rate * 0.004;
        const auto label = std::string(k.mode) + (k.released ? ", released" : ", held");
        for (std::size_t j = 0; j < 2 * blockSize; ++j) {
            const std::size_t at = blockSize + j;
            const double old = double(at) / 1000;   // note 60 plays on up to the new note-on
            double expected = old;
            if (j >= 100) {
                const double since = double(j - 100);
                expected = old * std::max(0.0, 1.0 - since / ramp) + 2 * since / 1000 * std::min(1.0, since / ramp);
            }
            ASSERT_NEAR(rig.left[at], expected, 2e-4) << label << ", sample " << at;
        }
    }
}

TEST(MultiSampleNode, PropertiesAnswerTheirCodes) {
    Rig rig;
    struct Case { const char* key; elem::js::Value value; int code; };
    const Case cases[] = {
        { "path", elem::js::Value(3), 5 },
        { "path", elem::js::Value("ramp"), 0 },
        { "notePaths", elem::js::Value("ramp"), 5 },
        { "notePaths", elem::js::Object { { "60", 3 } }, 5 },
        { "notePaths", elem::js::Object { { "60", "missing" } }, 6 },
        { "notePaths", elem::js::Object { { "C4", "ramp" } }, 6 },
        { "notePaths", elem::js::Object { { "60 and more", "ramp" }, { "61", "flat" } }, 0 },
        { "mode", elem::js::Value("hold"), 6 },
        { "mode", elem::js::Value(1), 5 },
        { "mode", elem::js::Value("gate"), 0 },
        { "startOffset", elem::js::Value(-1), 6 },
        { "startOffset", elem::js::Value("1"), 5 },
        { "stopOffset", elem::js::Value(12.7), 0 },
        { "voiceIndex", elem::js::Value("0"), 5 },
        { "totalVoices", elem::js::Value(3), 0 },
        { "loopStartOffset", elem::js::Value(1.5), 6 },
        { "loopStartOffset", elem::js::Value("0.5"), 6 },
        { "loopLength", elem::js::Value(elem::js::Null {}), 0 },
        { "loopLength", elem::js::Value(), 0 },
        { "anything", elem::js::Value(true), 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(rig.set(c.key, c.value), c.code) << c.key << " " << elem::js::serialize(c.value);
    EXPECT_EQ(rig.node.getPropertyWithDefault("mode", {}), elem::js::Value("gate"));
}

TEST(MultiSampleNode, AStopOffsetBeyondTheSampleRunsToItsEnd) {
    Rig rig;
    rig.resources.add("short", resource(600, false));
    rig.set("path", elem::js::Value("short"));
    rig.set("stopOffset", elem::js::Value(5000));
    rig.play({ noteOn(60, 100, 0) });
    rig.silence(3);
    EXPECT_NE(rig.left[599], 0.0f);
    EXPECT_EQ(rig.left[600], 0.0f);
}

TEST(MultiSampleNode, FewOutputsAnEmptySampleAndNoHostAreSafe) {
    Rig gateOnly, empty, offline;
    for (auto* rig : { &gateOnly, &empty, &offline })
        rig->resources.add("empty", resource(0));
    gateOnly.set("path", elem::js::Value("ramp"));
    gateOnly.play({ noteOn(60, 100, 10) }, 1);
    EXPECT_EQ(gateOnly.out[0][10], 1.0f);
    EXPECT_EQ(gateOnly.out[1][10], -1.0f);   // not an output of this node: untouched

    empty.set("path", elem::js::Value("empty"));
    empty.play({ noteOn(60, 100, 0) });
    empty.silence(1);
    EXPECT_EQ(empty.gate[5], 1.0f);
    EXPECT_EQ(empty.left, std::vector<float>(2 * blockSize, 0.0f));

    offline.set("path", elem::js::Value("ramp"));
    offline.play({ noteOn(60, 100, 0) }, 4, false);
    EXPECT_EQ(offline.gate, std::vector<float>(blockSize, 0.0f));
}

TEST(MultiSampleNode, AResetFadesSoundingVoicesOut) {
    Rig rig;
    rig.set("path", elem::js::Value("flat"));
    rig.play({ noteOn(60, 100, 0) });
    rig.node.reset();
    rig.silence(2);
    EXPECT_NE(rig.left[blockSize - 1], 0.0f);
    EXPECT_EQ(rig.left[blockSize + rampSamples + 4], 0.0f);
}

TEST(MultiSampleNode, AReplacedSampleIsReleasedOnThePropertyThread) {
    Rig rig;
    std::weak_ptr<const elem::SharedResource> first;
    {
        elem::SharedResourceMap only;
        auto sample = resource(48000, false);
        first = sample;
        only.add("first", sample);
        only.add("second", resource(48000));
        sample.reset();
        ASSERT_EQ(rig.node.setProperty("notePaths", elem::js::Object { { "60", "first" } }, only), 0);
        rig.play({ noteOn(60, 100, 0) });
        ASSERT_EQ(rig.node.setProperty("notePaths", elem::js::Object { { "60", "second" } }, only), 0);
        rig.play({ noteOn(60, 100, 0) });   // the voices let go of the first sample here
    }
    EXPECT_FALSE(first.expired());           // still held for the property thread to release
    rig.set("mode", elem::js::Value("gate"));
    EXPECT_TRUE(first.expired());
}

// Two processors given the same host MIDI, as two instances on one track: voices 0 and 1 of 2 take the
// notes in turn, through the processor's sub-blocks.
TEST(MultiSampleNode, TwoInstancesOfTheProcessorShareTheNotesOfOneMidiStream) {
    std::vector<float> tone(48000, 0.5f);
    const auto graph = [](int voice) {
        return R"([[0,1,"root"],[0,2,"root"],[0,3,"brisel::multisample"],[2,1,3,2],[2,2,3,0],[3,1,"channel",0],)"
               R"([3,2,"channel",1],[3,1,"fadeInMs",0],[3,2,"fadeInMs",0],[3,3,"path","tone"],[3,3,"totalVoices",2],)"
               R"([3,3,"mode","gate"],[3,3,"voiceIndex",)" + std::to_string(voice) + "],[4,[1,2]],[5]]";
    };
    brisel::test::ProcessorFixture first, second;
    std::vector<juce::AudioBuffer<float>> outputs;
    for (auto* f : { &first, &second }) {
        f->processor->prepareToPlay(48000, 128);
        f->processor->elemRuntimeAddSharedResource("tone", { tone.data(), tone.data(), tone.size() });
        ASSERT_EQ(f->processor->elemRuntimeApplyInstructions(graph(f == &first ? 0 : 1)), 0);
        juce::AudioBuffer<float> block(2, 512);
        block.clear();
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)), 0);
        midi.addEvent(juce::MidiMessage::noteOff(1, 60), 100);
        midi.addEvent(juce::MidiMessage::noteOn(1, 62, static_cast<juce::uint8>(100)), 200);
        midi.addEvent(juce::MidiMessage::noteOff(1, 62), 300);
        midi.addEvent(juce::MidiMessage::noteOn(1, 64, static_cast<juce::uint8>(100)), 350);
        midi.addEvent(juce::MidiMessage::noteOff(1, 64), 420);
        f->processor->processBlock(block, midi);
        outputs.push_back(block);
    }
    const auto gateOf = [](const juce::AudioBuffer<float>& block, std::initializer_list<std::pair<int, int>> spans) {
        for (int i = 1; i < 512; ++i) {   // sample 0 starts the roots' fade
            bool inside = false;
            for (const auto& [from, to] : spans)
                inside = inside || (i >= from && i < to);
            if (block.getSample(1, i) != (inside ? 1.0f : 0.0f))
                return i;
        }
        return -1;
    };
    EXPECT_EQ(gateOf(outputs[0], { { 0, 100 }, { 350, 420 } }), -1);
    EXPECT_EQ(gateOf(outputs[1], { { 200, 300 } }), -1);
    EXPECT_GT(outputs[0].getSample(0, 50), 0.0f);    // the first instance sounds its note
    EXPECT_EQ(outputs[1].getSample(0, 50), 0.0f);    // the second waits for its turn
    EXPECT_GT(outputs[1].getSample(0, 250), 0.0f);
}

} // namespace
