// Two host processes side by side, each at a block size of its own: one transmits its clock, the other
// plays what it hears. A stream between other block sizes keeps one latency without silence.

#include "StreamHosts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace brisel::test::hosts;

constexpr double rate = 48000;

// One variable of the environment that the hosts started meanwhile see, restored afterwards.
class ScopedVariable {
public:
    ScopedVariable(const char* variableName, const char* value) : name(variableName) {
        if (const char* before = std::getenv(name))
            previous = before;
        setenv(name, value, 1);
    }
    ~ScopedVariable() {
        if (previous)
            setenv(name, previous->c_str(), 1);
        else
            unsetenv(name);
    }

private:
    const char* name;
    std::optional<std::string> previous;
};

std::size_t firstHeard(const std::vector<float>& samples) {
    return static_cast<std::size_t>(std::find_if(samples.begin(), samples.end(), [](float x) { return x != 0.0f; }) - samples.begin());
}

// How far the receiver's output lags the transmitter's clock at this sample. The two hosts' clocks start
// apart, so only its changes count: a constant is one latency.
double lagAt(const std::vector<float>& samples, std::size_t i) {
    return static_cast<double>(i) - samples[i];
}

bool anyLate(const nlohmann::json& a, const nlohmann::json& b) {
    return a["lateBlocks"] != 0 || b["lateBlocks"] != 0;
}

// The receiver starts first, the transmitter beside it; both play in real time at the pair's block
// sizes, with a target fill of 20 ms (below a 1024-frame frame plus a 256-frame block). From 2 s after
// the stream was first heard to the end, every sample is the one before plus one: a single latency, no
// silence, and no older than the stream first played at its target. A host block that finished late
// (the machine held every thread up, as it makes a device drop out) may break the stream; it must then
// play unbroken through its last half second.
TEST(StreamBundle, HostsAtOtherBlockSizesPlayTheStreamAtOneLatencyWithoutSilence) {
    ASSERT_TRUE(privateDataHome);
    brisel::test::TemporaryFolder temp;
    const auto sender = writeGraph(temp.folder, "clock.json", rampGraph(true));
    const auto listener = writeGraph(temp.folder, "listen.json", rampGraph(false));
    const ScopedVariable fill("BRISEL_IPC_TARGET_FILL_MS", "20");
    struct Pair { int transmitter, receiver; };
    for (const Pair pair : { Pair { 1024, 256 }, Pair { 512, 128 }, Pair { 256, 1024 }, Pair { 64, 512 } }) {
        const std::string what = std::to_string(pair.transmitter) + " into " + std::to_string(pair.receiver);
        Host receiving, sending;
        ASSERT_TRUE(startHost(receiving, listener, temp.folder.getChildFile("heard.wav"), 8, {}, pair.receiver));
        ASSERT_TRUE(startHost(sending, sender, temp.folder.getChildFile("sent.wav"), 9, {}, pair.transmitter));
        const auto [code, report] = finish(receiving);
        const auto [sentCode, sentReport] = finish(sending);
        ASSERT_EQ(code, 0u) << what;
        ASSERT_EQ(sentCode, 0u) << what;
        const auto samples = readChannel0(receiving.out);
        ASSERT_EQ(samples.size(), 8u * 48000) << what;
        const auto heard = firstHeard(samples);
        ASSERT_LT(heard, 4 * 48000) << what << ": the stream was not heard within 4 s";

        const std::size_t from = heard + 2 * 48000, to = samples.size();
        const auto breaks = breaksIn(samples, from, to, what, report["lateBlocks"]);
        if (anyLate(report, sentReport)) {
            EXPECT_LT(breaks.last, to - 24000) << what << ": the stream was broken in its last half second";
            continue;
        }
        EXPECT_EQ(breaks.count, 0u) << what;
        // Once faded in, the first samples played are the target fill old: the stream never gets older.
        const double started = lagAt(samples, heard + 64);
        EXPECT_LE(lagAt(samples, to - 1) - started, pair.receiver) << what << ": older than when it started";
    }
}

} // namespace
