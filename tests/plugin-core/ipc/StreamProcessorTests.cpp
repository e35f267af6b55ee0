// The processor's side of streaming: every runtime it builds knows the stream nodes, and their status
// reaches the page in the queued events of the 16 ms pump.

#include "StreamTestSupport.h"
#include "../core/ProcessorFixture.h"

#include <TestWebView.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

const bool privateBeaconPort = [] {
    return setenv("BRISEL_IPC_BEACON_PORT", std::to_string(brisel::test::freeUdpPort()).c_str(), 1) == 0;
}();

bool anyScriptHas(const std::vector<std::string>& scripts, const std::vector<std::string>& parts) {
    for (const auto& script : scripts) {
        bool all = script.find("__receiveQueuedEvents__") != std::string::npos;
        for (const auto& part : parts)
            all = all && script.find(part) != std::string::npos;
        if (all)
            return true;
    }
    return false;
}

TEST(StreamProcessor, StatusOfBothStreamNodesReachesThePageThroughThePump) {
    brisel::test::ProcessorFixture f;
    choc::ui::WebView* view = nullptr;
    auto disconnect = f.processor->listenToWebViewReady([&](choc::ui::WebView& v) { view = &v; });
    f.processor->createWebViewIfNeeded();
    f.processor->prepareToPlay(48000, 64);
    ASSERT_NE(view, nullptr);
    auto& scripts = brisel::test::scriptsOf(*view);

    ASSERT_EQ(f.processor->elemRuntimeApplyInstructions(R"([[0,1,"brisel::ipc_transmit"],[0,2,"brisel::ipc_receive"],
        [3,1,"name","Peer \u00e9"],[3,2,"name","Listener"],[3,2,"channels",2],[5]])"), 0);

    // The page sees the receiver name the transmitter, and the transmitter count it as a subscriber.
    EXPECT_TRUE(brisel::test::eventually([&] {
        f.processor->pumpOutgoingEvents();
        return anyScriptHas(scripts, { R"("type":"ipc:rx:status")", R"("clients":{")", "Peer \u00e9", R"("name":"Listener")" })
            && anyScriptHas(scripts, { R"("type":"ipc:tx:status")", R"("subscribers":1)" });
    })) << (scripts.empty() ? std::string() : scripts.back());

    // A rebuilt runtime's stream nodes go with the old runtime: its transmitter says it stopped.
    f.processor->rebuildElemRuntime();
    juce::AudioBuffer<float> audio(2, 64);
    juce::MidiBuffer midi;
    f.processor->processBlock(audio, midi);   // the audio thread lets go of the old runtime
    scripts.clear();
    EXPECT_TRUE(brisel::test::eventually([&] {
        f.processor->pumpOutgoingEvents();
        return anyScriptHas(scripts, { R"("type":"ipc:tx:status")", R"("subscribers":0)" });
    }));
    disconnect();
}

} // namespace
