// The processor's block call never allocates, frees or locks: over a graph with every built-in node type
// and the plug-in's own, with host MIDI and sub-blocks, also while the message side rebuilds runtimes,
// applies graphs and pumps events. The program links the audio-thread counters.

#include "ProcessorFixture.h"
#include "../ipc/StreamTestSupport.h"

#include <AudioThreadCounters.h>
#include <EveryNodeGraph.h>

#include <plugin-core/core/Log.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>
#include <thread>

namespace {

using brisel::test::ProcessorFixture;

using elem::test::GraphBuilder;

// How each of the plug-in's node types is played: the properties and children that reach its audio path.
// Every type the runtime has registered must be listed here, so a type added later is covered.
// The clip nodes play at 100 BPM a clip recorded at 120, so they run their time-stretch engine.
elem::NodeId beatsAt100(GraphBuilder& g) { return g.node("brisel::beat_time", {}, { g.constant(100), g.constant(1), g.constant(0) }); }
const elem::js::Array startAtZero { elem::js::Object { { "time", 0 }, { "value", 1 } } };
const elem::js::Array rtClipEvents { elem::js::Object { { "time", 0 }, { "value", 1 } }, elem::js::Object { { "time", 0.3 }, { "value", 1 } },
                                    elem::js::Object { { "time", 0.6 }, { "value", 0 } }, elem::js::Object { { "time", 0.8 }, { "value", 1 } } };

const std::map<std::string, elem::test::HostNodeBuilder> playPaths = {
    { "brisel::beat_time", [](GraphBuilder& g, elem::NodeId, elem::NodeId gate) {
         return g.node("brisel::beat_time", {}, { g.constant(120), g.constant(1), gate });
     } },
    { "brisel::audio_clip", [](GraphBuilder& g, elem::NodeId, elem::NodeId) {
         return g.node("brisel::audio_clip", { { "path", "a" }, { "seq", startAtZero }, { "shift", 3 } },
                       { beatsAt100(g), g.constant(100), g.constant(1) });
     } },
    { "brisel::audio_clip:2", [](GraphBuilder& g, elem::NodeId, elem::NodeId) {
         return g.node("brisel::audio_clip:2", { { "path", "b" }, { "seq", startAtZero }, { "shift", -2 } },
                       { beatsAt100(g), g.constant(100), g.constant(1) });
     } },
    // Starts that cut blocks, a start while one plays (the stretching node's tail), a stop and a restart.
    { "brisel::rt_audio_clip", [](GraphBuilder& g, elem::NodeId, elem::NodeId) {
         return g.node("brisel::rt_audio_clip", { { "path", "b" }, { "seq", rtClipEvents }, { "fadeTimeMs", 3 } },
                       { beatsAt100(g), g.constant(100), g.constant(1) });
     } },
    // The stretching one also loops every 1.1 beats: a jump back while rolling that nothing announces.
    { "brisel::rt_audio_clip:stretch", [](GraphBuilder& g, elem::NodeId, elem::NodeId) {
         return g.node("brisel::rt_audio_clip:stretch", { { "path", "b" }, { "seq", rtClipEvents }, { "shift", 3 }, { "originalBpm", 120 } },
                       { g.node("mod", {}, { beatsAt100(g), g.constant(1.1) }), g.constant(100), g.constant(1) });
     } },
    { "brisel::sample_seq_stretch", [](GraphBuilder& g, elem::NodeId, elem::NodeId) {
         const elem::js::Object stretch { { "path", "a" }, { "sampleBpm", 120 }, { "shift", 3 } };
         const elem::js::Array onOff { elem::js::Object { { "time", 0 }, { "value", 1 } }, elem::js::Object { { "time", 0.1 }, { "value", 0 } } };
         const elem::js::Object sequence { { "seq", onOff }, { "sequenceLengthInBeats", 0.2 } };
         return g.node("brisel::sample_seq_stretch", { { "stretchInfo", stretch }, { "seqInfo", sequence } },
                       { beatsAt100(g), g.constant(100), g.constant(1) });
     } },
    { "brisel::capture", [](GraphBuilder& g, elem::NodeId signal, elem::NodeId) {
         // A gate that stays open records on the audio thread but never completes a file here (those go
         // into the user's own cache folder).
         return g.node("brisel::capture", { { "quantizationBeats", elem::js::Array { 1, 2 } }, { "name", "take" } },
                       { g.constant(1), g.constant(120), signal, signal });
     } },
    { "brisel::fft", [](GraphBuilder& g, elem::NodeId signal, elem::NodeId) {
         return g.node("brisel::fft", { { "size", 256 }, { "name", "spectrum" } }, { signal });
     } },
    { "brisel::multisample", [](GraphBuilder& g, elem::NodeId, elem::NodeId) {
         // Notes 60 to 67 in loop mode: 64 from its own sample, the rest from the default one.
         const auto sampler = g.node("brisel::multisample", { { "path", "a" }, { "notePaths", elem::js::Object { { "64", "b" } } },
                                                               { "totalVoices", 1 }, { "mode", "loop" }, { "loopLength", 0.5 } });
         const auto mix = g.node("add", {}, { sampler });
         g.append(mix, sampler, 2);
         return mix;
     } },
    { "brisel::ppq_time", [](GraphBuilder& g, elem::NodeId, elem::NodeId gate) {
         return g.node("brisel::ppq_time", {}, { g.node("brisel::host_bpm"), g.node("brisel::host_playback_state"), gate });
     } },
    { "brisel::host_bpm", [](GraphBuilder& g, elem::NodeId, elem::NodeId) {
         return g.node("brisel::host_bpm", { { "fallback", 90.0 } });
     } },
    { "brisel::host_ppq", [](GraphBuilder& g, elem::NodeId, elem::NodeId) { return g.node("brisel::host_ppq"); } },
    { "brisel::host_playback_state", [](GraphBuilder& g, elem::NodeId, elem::NodeId) {
         return g.node("brisel::host_playback_state");
     } },
    { "brisel::host_time_signature", [](GraphBuilder& g, elem::NodeId, elem::NodeId) {
         // Both outputs: numerator and denominator.
         const auto signature = g.node("brisel::host_time_signature");
         const auto both = g.node("add", {}, { signature });
         g.append(both, signature, 1);
         return both;
     } },
    // The stream nodes of one runtime hear each other's beacons on this test's own port.
    { "brisel::ipc_transmit", [](GraphBuilder& g, elem::NodeId signal, elem::NodeId) {
         return g.node("brisel::ipc_transmit", { { "name", "realtime" }, { "channels", 2 } }, { signal, signal });
     } },
    { "brisel::ipc_receive", [](GraphBuilder& g, elem::NodeId, elem::NodeId) {
         return g.node("brisel::ipc_receive", { { "name", "realtime" }, { "channels", 2 } });
     } },
};

// Beacons of this program go to a port of its own, so that runs at the same time never meet.
const bool privateBeaconPort = [] {
    return setenv("BRISEL_IPC_BEACON_PORT", std::to_string(brisel::test::freeUdpPort()).c_str(), 1) == 0;
}();

// Adds the clips' audio and applies the graph; answers the runtime's code.
std::int32_t applyEveryNodeGraph(brisel::IntegrationAudioProcessor& processor, int variant) {
    std::vector<float> a(4800, 0.5f), b(4800, 0.25f);
    processor.elemRuntimeAddSharedResource("a", { a.data(), a.data(), a.size() });
    processor.elemRuntimeAddSharedResource("b", { b.data(), b.data(), b.size() });
    std::vector<elem::test::HostNodeBuilder> hostNodes;
    for (const auto& type : brisel::test::ProcessorProbe::customNodeTypes(processor)) {
        const auto found = playPaths.find(type);
        if (found == playPaths.end())
            ADD_FAILURE() << type << " is registered but this test does not know how to play it: add it to playPaths";
        else
            hostNodes.push_back(found->second);
    }
    EXPECT_FALSE(hostNodes.empty());
    GraphBuilder g(1 + variant * 1000);
    return processor.elemRuntimeApplyInstructions(elem::js::serialize(elem::test::everyNodeType(g, variant, hostNodes)));
}

void loadEveryNodeGraph(brisel::IntegrationAudioProcessor& processor, int variant) {
    ASSERT_EQ(applyEveryNodeGraph(processor, variant), 0);
}

struct HostBlock {
    juce::AudioBuffer<float> audio { 2, 300 };   // longer than the prepared block: sub-blocks
    juce::MidiBuffer midi;
    juce::MidiBuffer notes;
    HostBlock() {
        for (int i = 0; i < 8; ++i)
            notes.addEvent(juce::MidiMessage::noteOn(1, 60 + i, static_cast<juce::uint8>(90)), i * 30);
        notes.addEvent(juce::MidiMessage::controllerEvent(1, 7, 100), 5);
        midi.ensureSize(4096);
    }
    void refill() {
        audio.clear();
        midi.clear();
        midi.addEvents(notes, 0, -1, 0);   // the reserved storage takes them without allocating
    }
};

TEST(ProcessorRealtime, TheBlockCallAllocatesFreesAndLocksNothing) {
    ProcessorFixture f;
    f.processor->prepareToPlay(48000, 128);
    loadEveryNodeGraph(*f.processor, 0);

    HostBlock block;
    const auto counts = brisel::test::countOnAudioThread([&] {
        for (int i = 0; i < 300; ++i) {
            block.refill();
            f.processor->processBlock(block.audio, block.midi);
        }
    });
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.locks, 0);
    // The graph rendered: its sum is infinite, which reaches the host as silence and is reported once.
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    brisel::Log::logger->sinks().push_back(sink);
    f.processor->pumpOutgoingEvents();
    brisel::Log::logger->sinks().pop_back();
    const auto lines = sink->last_formatted();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                  return line.find(brisel::IntegrationAudioProcessor::nonFiniteOutputWarning) != std::string::npos;
              }), 1);
}

TEST(ProcessorRealtime, StaysSoWhileTheMessageSideRebuildsAndPumps) {
    ProcessorFixture f;
    f.processor->prepareToPlay(48000, 128);
    loadEveryNodeGraph(*f.processor, 0);

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 };
    brisel::test::AudioThreadCounts counts;
    std::thread audio([&] {
        HostBlock block;
        counts = brisel::test::countOnAudioThread([&] {
            while (!stop) {
                block.refill();
                f.processor->processBlock(block.audio, block.midi);
                ++blocks;
                std::this_thread::yield();
            }
        });
    });
    for (int round = 1; round <= 12; ++round) {
        if (round % 3 == 0)
            f.processor->rebuildElemRuntime();
        loadEveryNodeGraph(*f.processor, round);
        f.processor->gcElemRuntime();
        f.processor->pumpOutgoingEvents();
        f.processor->elemRuntimeReset();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop = true;
    audio.join();
    EXPECT_GT(blocks, 50);
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.locks, 0);
}

// A host deactivates and activates from a thread of its own (before it attaches its run loop) while the
// page edits the graph on the message thread: every node's reset runs in step with the batches, the
// collections and the resource changes, never inside them (ThreadSanitizer sees any overlap).
TEST(ProcessorRealtime, AHostThreadsDeactivationRunsInStepWithThePagesEdits) {
    ProcessorFixture f;
    f.processor->prepareToPlay(48000, 128);
    ASSERT_EQ(applyEveryNodeGraph(*f.processor, 0), 0);

    std::atomic<bool> stop { false }, holdHost { false }, hostHeld { false };
    std::atomic<int> cycles { 0 };
    std::thread host([&] {
        while (!stop) {
            f.processor->releaseResources();
            f.processor->prepareToPlay(48000, 128);
            ++cycles;
            while (holdHost && !stop) {
                hostHeld = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            hostHeld = false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Every fourth round the host waits, so that those batches get through whole; in the others a
    // rebuild between the resources and the batch leaves the clips without audio: a refusal, not a fault.
    int applied = 0, held = 0;
    for (int round = 1; round <= 40; ++round) {
        const bool hold = round % 4 == 0;
        if (hold) {
            holdHost = true;
            while (!hostHeld)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const bool ok = applyEveryNodeGraph(*f.processor, round % 4) == 0;
        applied += ok;
        held += hold && ok;
        f.processor->gcElemRuntime();
        f.processor->elemRuntimePruneSharedResources();
        f.processor->elemRuntimeHasSharedResource("a");
        f.processor->pumpOutgoingEvents();
        holdHost = false;
    }
    stop = true;
    host.join();
    EXPECT_GT(cycles, 10);
    EXPECT_EQ(held, 10);   // with the host waiting, every batch applies
    EXPECT_GE(applied, held);
}

} // namespace
