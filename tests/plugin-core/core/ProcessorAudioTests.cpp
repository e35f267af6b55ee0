#include "ProcessorFixture.h"

#include <TestWebView.h>
#include <WavFile.h>

#include <plugin-core/core/Log.h>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using brisel::test::ProcessorFixture;

// A graph that holds both outputs at a constant, without fades.
std::string constantGraph(double value) {
    return "[[0,1,\"root\"],[0,2,\"root\"],[0,3,\"const\"],[2,1,3,0],[2,2,3,0],"
           "[3,1,\"channel\",0],[3,2,\"channel\",1],[3,1,\"fadeInMs\",0],[3,2,\"fadeInMs\",0],"
           "[3,3,\"value\"," + std::to_string(value) + "],[4,[1,2]],[5]]";
}

// Mirrors each input channel to the output channel of the same number.
const std::string passThroughGraph = "[[0,1,\"root\"],[0,2,\"root\"],[0,3,\"in\"],[0,4,\"in\"],[2,1,3,0],[2,2,4,0],"
                                     "[3,1,\"channel\",0],[3,2,\"channel\",1],[3,1,\"fadeInMs\",0],[3,2,\"fadeInMs\",0],"
                                     "[3,3,\"channel\",0],[3,4,\"channel\",1],[4,[1,2]],[5]]";

struct Block {
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
    Block(int channels, int samples, float fill = 1.0f) : audio(channels, samples) {
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill(audio.getWritePointer(c), fill, samples);
    }
};

// The left channel makes a sample that is not finite, the right one holds 0.5.
std::string nonFiniteGraph(const std::string& left) {
    return "[[0,1,\"root\"],[0,2,\"root\"],[0,3,\"const\"],[0,4,\"const\"],[0,5,\"const\"]," + left +
           ",[2,2,3,0],[3,1,\"channel\",0],[3,2,\"channel\",1],[3,1,\"fadeInMs\",0],[3,2,\"fadeInMs\",0],"
           "[3,3,\"value\",0.5],[3,4,\"value\",-1],[3,5,\"value\",0],[4,[1,2]],[5]]";
}
const std::string squareRootOfMinusOne = "[0,6,\"sqrt\"],[2,6,4,0],[2,1,6,0]";
const std::string logarithmOfZero = "[0,6,\"ln\"],[2,6,5,0],[2,1,6,0]";

TEST(ProcessorAudio, NonFiniteSamplesReachTheHostAsSilenceAndAreLoggedOncePerRuntime) {
    ProcessorFixture f;
    f.processor->prepareToPlay(48000, 64);
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    brisel::Log::logger->sinks().push_back(sink);
    const auto warnings = [&] {
        int count = 0;
        for (const auto& line : sink->last_formatted())
            count += line.find(brisel::IntegrationAudioProcessor::nonFiniteOutputWarning) != std::string::npos;
        return count;
    };
    int runtimes = 0;
    for (const auto* left : { &squareRootOfMinusOne, &logarithmOfZero }) {
        f.processor->rebuildElemRuntime();   // each runtime reports once
        ++runtimes;
        ASSERT_EQ(f.processor->elemRuntimeApplyInstructions(nonFiniteGraph(*left)), 0) << *left;
        for (int round = 0; round < 2; ++round) {
            Block block(2, 100, 0.0f);
            f.processor->processBlock(block.audio, block.midi);
            for (int i = 0; i < 100; ++i) {
                ASSERT_EQ(block.audio.getSample(0, i), 0.0f) << *left << " " << i;
                // A new root's first sample is the start of its fade, 0, even without a fade time.
                if (round > 0 || i > 0)
                    ASSERT_EQ(block.audio.getSample(1, i), 0.5f) << *left << " " << i;
            }
            f.processor->pumpOutgoingEvents();
        }
        EXPECT_EQ(warnings(), runtimes) << *left;
    }
    brisel::Log::logger->sinks().pop_back();
}

TEST(ProcessorAudio, WithoutARuntimeTheOutputIsSilentAndMidiIsCleared) {
    ProcessorFixture f;
    Block block(2, 128);
    block.midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 3);
    f.processor->processBlock(block.audio, block.midi);
    EXPECT_EQ(block.audio.getMagnitude(0, 128), 0.0f);
    EXPECT_TRUE(block.midi.isEmpty());
}

TEST(ProcessorAudio, ARuntimeBuiltBeforeTheHostsSettingsRendersSilenceWithoutHanging) {
    ProcessorFixture f;
    f.processor->rebuildElemRuntime();   // what an editor opened before prepareToPlay does
    EXPECT_EQ(f.processor->elemRuntimeApplyInstructions(constantGraph(0.5)), 0);
    Block block(2, 64);
    f.processor->processBlock(block.audio, block.midi);
    EXPECT_EQ(block.audio.getMagnitude(0, 64), 0.0f);
}

TEST(ProcessorAudio, LongHostBlocksRenderInSubBlocksOfThePreparedSize) {
    ProcessorFixture f;
    f.processor->prepareToPlay(48000, 64);
    EXPECT_EQ(f.processor->elemRuntimeApplyInstructions(constantGraph(0.5)), 0);
    Block block(2, 1000, 0.0f);
    f.processor->processBlock(block.audio, block.midi);
    EXPECT_FLOAT_EQ(block.audio.getSample(0, 999), 0.5f);
    EXPECT_FLOAT_EQ(block.audio.getSample(1, 500), 0.5f);
}

TEST(ProcessorAudio, TheStoredGraphPlaysAfterPrepareWhenNoPageIsAlive) {
    ProcessorFixture f;
    nlohmann::json chunk = { { "appState", nullptr }, { "graphState", constantGraph(0.25) } };
    f.restore(chunk.dump());
    f.processor->prepareToPlay(44100, 256);
    Block block(2, 256, 0.0f);
    f.processor->processBlock(block.audio, block.midi);
    EXPECT_FLOAT_EQ(block.audio.getSample(0, 255), 0.25f);
}

TEST(ProcessorAudio, ARestoreWhilePlayingReplacesTheGraph) {
    ProcessorFixture f;
    f.processor->setRateAndBufferSizeDetails(44100, 256);   // as a host's wrapper reports them before preparing
    f.restore(nlohmann::json({ { "appState", nullptr }, { "graphState", constantGraph(0.25) } }).dump());
    f.processor->prepareToPlay(44100, 256);
    Block block(2, 256, 0.0f);
    f.processor->processBlock(block.audio, block.midi);
    EXPECT_FLOAT_EQ(block.audio.getSample(0, 255), 0.25f);

    f.restore(nlohmann::json({ { "appState", 1 }, { "graphState", constantGraph(0.5) } }).dump());
    Block next(2, 256, 0.0f);
    f.processor->processBlock(next.audio, next.midi);
    EXPECT_FLOAT_EQ(next.audio.getSample(1, 1), 0.5f);   // the new graph from its start
    // A chunk without a graph keeps the one playing.
    f.restore(R"({"appState":2,"graphState":""})");
    Block last(2, 256, 0.0f);
    f.processor->processBlock(last.audio, last.midi);
    EXPECT_FLOAT_EQ(last.audio.getSample(1, 255), 0.5f);
}

// A host that restores on a thread of its own and renders at once (an offline export right after a
// project loads) hears the restored graph from its first block, whatever the message thread is doing:
// here it runs nothing until the host is done.
TEST(ProcessorAudio, ARestoreOnTheHostsThreadPlaysFromTheNextBlock) {
    ProcessorFixture f;
    std::vector<float> heard;   // each block's sample 1, left then right: the restored graph from its start
    std::thread host([&] {
        f.processor->prepareToPlay(48000, 128);
        for (const double value : { 0.25, 0.5 }) {
            f.restore(nlohmann::json({ { "appState", nullptr }, { "graphState", constantGraph(value) } }).dump());
            Block block(2, 128, 0.0f);
            f.processor->processBlock(block.audio, block.midi);
            heard.push_back(block.audio.getSample(0, 1));
            heard.push_back(block.audio.getSample(1, 1));
        }
    });
    host.join();
    EXPECT_EQ(heard, (std::vector<float> { 0.25f, 0.25f, 0.5f, 0.5f }));
}

TEST(ProcessorAudio, TheStoredGraphIsLeftToALivePage) {
    ProcessorFixture f;
    f.processor->createWebViewIfNeeded();
    nlohmann::json chunk = { { "appState", nullptr }, { "graphState", constantGraph(0.25) } };
    f.restore(chunk.dump());
    f.processor->prepareToPlay(44100, 256);
    Block block(2, 256, 0.0f);
    f.processor->processBlock(block.audio, block.midi);
    EXPECT_EQ(block.audio.getMagnitude(0, 256), 0.0f);
}

TEST(ProcessorAudio, AStoredGraphThatIsNoArrayAppliesNothing) {
    ProcessorFixture f;
    f.restore(R"({"appState":null,"graphState":"{\"a\":1}"})");
    f.processor->prepareToPlay(44100, 256);
    Block block(2, 256);
    f.processor->processBlock(block.audio, block.midi);
    EXPECT_EQ(block.audio.getMagnitude(0, 256), 0.0f);
    EXPECT_TRUE(f.processor->getWebViewHandle() == nullptr);
}

TEST(ProcessorAudio, MonoHostBusesMeetTheRuntimeAtMinusThreeDecibelsAndLeaveAsTheMean) {
    ProcessorFixture f({ .allowMono = true });
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add(juce::AudioChannelSet::mono());
    mono.outputBuses.add(juce::AudioChannelSet::mono());
    ASSERT_TRUE(f.processor->setBusesLayout(mono));
    f.processor->prepareToPlay(48000, 128);
    ASSERT_EQ(f.processor->elemRuntimeApplyInstructions(passThroughGraph), 0);
    Block block(1, 128, 0.5f);
    f.processor->processBlock(block.audio, block.midi);
    EXPECT_NEAR(block.audio.getSample(0, 127), 0.35355338f, 1e-6);
}

TEST(ProcessorAudio, AFullHandOverKeepsTheNewestRuntimeForTheNextBlocks) {
    ProcessorFixture f;
    f.processor->prepareToPlay(48000, 64);
    for (int i = 0; i < 9; ++i)
        f.processor->rebuildElemRuntime();   // the audio thread is not running: the queue fills up
    ASSERT_EQ(f.processor->elemRuntimeApplyInstructions(constantGraph(0.75)), 0);

    Block first(2, 64, 0.0f);
    f.processor->processBlock(first.audio, first.midi);
    EXPECT_EQ(first.audio.getMagnitude(0, 64), 0.0f);   // an older, empty runtime

    f.processor->pumpOutgoingEvents();                   // hands the refused one over
    Block second(2, 64, 0.0f);
    f.processor->processBlock(second.audio, second.midi);
    EXPECT_FLOAT_EQ(second.audio.getSample(0, 63), 0.75f);
}

TEST(ProcessorGraph, ApplyingNeedsARuntimeAndAnArray) {
    ProcessorFixture f;
    EXPECT_EQ(f.processor->elemRuntimeApplyInstructions("not even json"), -1);
    f.processor->prepareToPlay(48000, 64);
    EXPECT_THROW(f.processor->elemRuntimeApplyInstructions("{}"), std::exception);
    EXPECT_THROW(f.processor->elemRuntimeApplyInstructions("[[5]"), std::exception);
    EXPECT_NE(f.processor->elemRuntimeApplyInstructions(R"([[0,1,"nope"]])"), 0);
    EXPECT_EQ(f.processor->elemRuntimeApplyInstructions("[[5]]"), 0);
}

TEST(ProcessorGraph, SharedResourcesKeepTheFirstAudioAndItsDuration) {
    ProcessorFixture f;
    f.processor->prepareToPlay(48000, 64);
    std::vector<float> second(48000, 0.1f), half(24000, 0.2f);
    f.processor->elemRuntimeAddSharedResource("a", { second.data(), second.data(), second.size() });
    f.processor->elemRuntimeAddSharedResource("a", { half.data(), half.data(), half.size() });
    EXPECT_TRUE(f.processor->elemRuntimeHasSharedResource("a"));
    EXPECT_DOUBLE_EQ(f.processor->audioResourceDurationSeconds("a").value_or(-1), 1.0);

    f.processor->elemRuntimePruneSharedResources();   // no node plays it
    EXPECT_FALSE(f.processor->elemRuntimeHasSharedResource("a"));
    EXPECT_DOUBLE_EQ(f.processor->audioResourceDurationSeconds("a").value_or(-1), 1.0);

    f.processor->rebuildElemRuntime();
    EXPECT_FALSE(f.processor->audioResourceDurationSeconds("a").has_value());
}

TEST(ProcessorPump, SendsTheEventListEveryTickAndNotesInOneBatch) {
    ProcessorFixture f;
    choc::ui::WebView* view = nullptr;
    auto disconnect = f.processor->listenToWebViewReady([&](choc::ui::WebView& v) { view = &v; });
    f.processor->createWebViewIfNeeded();
    f.processor->prepareToPlay(48000, 64);
    auto& scripts = brisel::test::scriptsOf(*view);
    ASSERT_EQ(scripts.size(), 1u);   // every rebuild pushes the track properties
    EXPECT_NE(scripts[0].find("__receiveTrackProperties__"), std::string::npos);
    scripts.clear();

    Block block(2, 64);
    block.midi.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)), 1);
    block.midi.addEvent(juce::MidiMessage::noteOff(1, 60, static_cast<juce::uint8>(64)), 2);
    block.midi.addEvent(juce::MidiMessage::controllerEvent(1, 7, 1), 3);
    f.processor->processBlock(block.audio, block.midi);
    f.processor->pumpOutgoingEvents();

    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0], brisel::makeJavascriptCall("__receiveQueuedEvents__", "`{\"events\":[]}`"));
    EXPECT_EQ(scripts[1], brisel::makeJavascriptCall("__receiveMidiEventBatch__",
                                                     R"([{"noteNumber":60,"velocity":100},{"noteNumber":60,"velocity":0}])"));
    f.processor->pumpOutgoingEvents();
    EXPECT_EQ(scripts.size(), 3u);   // events every tick, notes only when there were some
    disconnect();
}

// A capture of a constant 0.25, its gate held open (no file is complete until the node ends the take).
const std::string openCaptureGraph = "[[0,1,\"root\"],[0,2,\"brisel::capture\"],[0,3,\"const\"],[0,4,\"const\"],[0,5,\"const\"],"
                                     "[3,2,\"name\",\"take\"],[3,3,\"value\",1],[3,4,\"value\",120],[3,5,\"value\",0.25],"
                                     "[2,2,3,0],[2,2,4,0],[2,2,5,0],[2,1,2,0],[3,1,\"channel\",0],[3,1,\"fadeInMs\",0],[4,[1]],[5]]";

TEST(ProcessorPump, ATakeUnderWayWhenTheRuntimeIsRebuiltIsWrittenAndReachesThePage) {
    juce::TemporaryFile cache;
    ASSERT_TRUE(cache.getFile().createDirectory());
    setenv("XDG_CACHE_HOME", cache.getFile().getFullPathName().toRawUTF8(), 1);
    {
        ProcessorFixture f;
        choc::ui::WebView* view = nullptr;
        auto disconnect = f.processor->listenToWebViewReady([&](choc::ui::WebView& v) { view = &v; });
        f.processor->createWebViewIfNeeded();
        f.processor->prepareToPlay(48000, 64);
        ASSERT_EQ(f.processor->elemRuntimeApplyInstructions(openCaptureGraph), 0);
        const auto play = [&](int blocks) {
            for (int b = 0; b < blocks; ++b) {
                Block block(2, 64, 0.0f);
                f.processor->processBlock(block.audio, block.midi);
                if (b % 16 == 15)
                    f.processor->pumpOutgoingEvents();
            }
        };
        play(750);   // a second, collected as it goes
        f.processor->prepareToPlay(48000, 64);   // the host prepares again: a new runtime, the take's node goes
        auto& scripts = brisel::test::scriptsOf(*view);
        scripts.clear();
        play(48);
        std::string reported;
        for (const auto& script : scripts)
            if (script.find(R"("type":"brisel.capture")") != std::string::npos)
                reported = script;
        ASSERT_FALSE(reported.empty());
        EXPECT_NE(reported.find(R"("source":"take")"), std::string::npos) << reported;
        EXPECT_NE(reported.find(R"("durationMs":1000)"), std::string::npos) << reported;
        disconnect();
    }
    unsetenv("XDG_CACHE_HOME");
    const auto files = cache.getFile().findChildFiles(juce::File::findFiles, true, "*.wav");
    ASSERT_EQ(files.size(), 1);
    const auto audio = brisel::test::readWav(files[0]);
    EXPECT_EQ(audio.getNumSamples(), 48000);
    EXPECT_NEAR(audio.getSample(0, 47999), 0.25f, 1e-4);
}

// What a node saw of the block context in one sub-block (the test reads it after the block).
struct SubBlockSeen {
    double bpm = 0, ppqPosition = 0;
    bool isPlaying = false;
    int numerator = 0, denominator = 0;
    std::vector<brisel::MidiEvent> midi;
};

class ContextProbeNode : public elem::GraphNode<float> {
public:
    ContextProbeNode(elem::NodeId id, double rate, int block, std::vector<SubBlockSeen>& seen)
        : GraphNode(id, rate, block), seen(seen) {}
    void process(const elem::BlockContext<float>& context) override {
        const auto& host = *static_cast<const brisel::PluginBlockContext*>(context.userData);
        SubBlockSeen entry { host.bpm, host.ppqPosition, host.isPlaying, host.timeSigNumerator, host.timeSigDenominator, {} };
        for (auto it = host.midi.begin(); !(it == host.midi.end()); ++it)
            entry.midi.push_back(*it);
        seen.push_back(std::move(entry));
        std::fill_n(context.outputData[0], context.numSamples, 0.0f);
    }

private:
    std::vector<SubBlockSeen>& seen;
};

struct TransportPlayHead : juce::AudioPlayHead {
    juce::Optional<PositionInfo> getPosition() const override {
        PositionInfo position;
        position.setBpm(90.0);
        position.setPpqPosition(8.0);
        position.setIsPlaying(true);
        position.setTimeSignature(juce::AudioPlayHead::TimeSignature { 7, 8 });
        return position;
    }
};

// Prepares the processor at 48 kHz / 64 and plays a graph of one context probe that records into seen.
void playContextProbe(ProcessorFixture& f, std::vector<SubBlockSeen>& seen) {
    f.processor->prepareToPlay(48000, 64);
    brisel::test::ProcessorProbe::registerNodeType(*f.processor, "test::context", [&seen](elem::NodeId id, double rate, int block) {
        return std::make_shared<ContextProbeNode>(id, rate, block, seen);
    });
    ASSERT_EQ(f.processor->elemRuntimeApplyInstructions(
                  R"([[0,1,"root"],[0,2,"test::context"],[2,1,2,0],[3,1,"channel",0],[3,1,"fadeInMs",0],[4,[1]],[5]])"),
              0);
}

TEST(ProcessorAudio, BlockContextCarriesTheTransportAndEachSubBlocksShortMessages) {
    ProcessorFixture f;
    std::vector<SubBlockSeen> seen;
    ASSERT_NO_FATAL_FAILURE(playContextProbe(f, seen));
    TransportPlayHead playHead;
    f.processor->setPlayHead(&playHead);

    // 200 samples: sub-blocks of 64, 64, 64 and 8. The system-exclusive message counts for nothing, the
    // 257th short message is dropped, and a note-on of velocity 0 passes as it is.
    Block block(2, 200, 0.0f);
    const juce::uint8 sysex[] = { 0xf0, 0x7d, 0x01, 0x02, 0xf7 };
    block.midi.addEvent(sysex, sizeof sysex, 0);
    block.midi.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)), 5);
    block.midi.addEvent(juce::MidiMessage::noteOn(2, 61, static_cast<juce::uint8>(0)), 70);
    for (int i = 0; i < 253; ++i)
        block.midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, i % 128), 150);
    block.midi.addEvent(juce::MidiMessage::noteOn(1, 62, static_cast<juce::uint8>(90)), 199);
    block.midi.addEvent(juce::MidiMessage::noteOn(1, 63, static_cast<juce::uint8>(90)), 199);
    f.processor->processBlock(block.audio, block.midi);
    f.processor->setPlayHead(nullptr);

    ASSERT_EQ(seen.size(), 4u);
    const double beatsPerSubBlock = 64.0 / 48000.0 * (90.0 / 60.0);
    for (size_t k = 0; k < seen.size(); ++k) {
        EXPECT_DOUBLE_EQ(seen[k].bpm, 90.0);
        EXPECT_NEAR(seen[k].ppqPosition, 8.0 + static_cast<double>(k) * beatsPerSubBlock, 1e-12) << k;
        EXPECT_TRUE(seen[k].isPlaying);
        EXPECT_EQ(seen[k].numerator, 7);
        EXPECT_EQ(seen[k].denominator, 8);
    }
    auto bytes = [](const brisel::MidiEvent& e) { return std::vector<int> { e.data[0], e.data[1], e.data[2], e.samplePosition }; };
    ASSERT_EQ(seen[0].midi.size(), 1u);
    EXPECT_EQ(bytes(seen[0].midi[0]), (std::vector<int> { 0x90, 60, 100, 5 }));
    ASSERT_EQ(seen[1].midi.size(), 1u);
    EXPECT_EQ(bytes(seen[1].midi[0]), (std::vector<int> { 0x91, 61, 0, 6 }));
    ASSERT_EQ(seen[2].midi.size(), 253u);
    EXPECT_EQ(bytes(seen[2].midi[252]), (std::vector<int> { 0xb0, 1, 252 % 128, 22 }));
    ASSERT_EQ(seen[3].midi.size(), 1u);
    EXPECT_EQ(bytes(seen[3].midi[0]), (std::vector<int> { 0x90, 62, 90, 7 }));

    // The page gets the stored notes only; the velocity-0 note-on arrives with velocity 0.
    choc::ui::WebView* view = nullptr;
    auto disconnect = f.processor->listenToWebViewReady([&](choc::ui::WebView& v) { view = &v; });
    f.processor->createWebViewIfNeeded();
    auto& scripts = brisel::test::scriptsOf(*view);
    scripts.clear();
    f.processor->pumpOutgoingEvents();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[1], brisel::makeJavascriptCall("__receiveMidiEventBatch__",
                                                     R"([{"noteNumber":60,"velocity":100},{"noteNumber":61,"velocity":0},)"
                                                     R"({"noteNumber":62,"velocity":90}])"));
    disconnect();
}

TEST(ProcessorAudio, BlockContextWithoutAPlayHeadIsStoppedFourFourAt120) {
    ProcessorFixture f;
    std::vector<SubBlockSeen> seen;
    ASSERT_NO_FATAL_FAILURE(playContextProbe(f, seen));
    Block block(2, 100, 0.0f);
    f.processor->processBlock(block.audio, block.midi);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_DOUBLE_EQ(seen[0].bpm, 120.0);
    EXPECT_DOUBLE_EQ(seen[0].ppqPosition, 0.0);
    EXPECT_DOUBLE_EQ(seen[1].ppqPosition, 64.0 / 48000.0 * 2.0);   // advanced while stopped too
    EXPECT_FALSE(seen[0].isPlaying);
    EXPECT_EQ(seen[0].numerator, 4);
    EXPECT_EQ(seen[0].denominator, 4);
}

} // namespace
