// Two host processes side by side, each at a block size of its own: one transmits its clock, the other
// plays what it hears. A stream between other block sizes keeps one latency without silence, and a
// transmitter that starts again on a property change is heard again at once and keeps its stream from a
// beacon that claims its id.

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

// A batch that renames the transmit node of the clock graph: its stream starts again.
juce::File renameBatch(const juce::File& folder) {
    return writeGraph(folder, "rename.json", R"([[3, 6, "name", "clock again"], [5]])");
}

std::size_t firstHeard(const std::vector<float>& samples) {
    return static_cast<std::size_t>(std::find_if(samples.begin(), samples.end(), [](float x) { return x != 0.0f; }) - samples.begin());
}

// How far the receiver's output lags the transmitter's clock at this sample. The two hosts' clocks start
// apart, so only its changes count: a constant is one latency.
double lagAt(const std::vector<float>& samples, std::size_t i) {
    return static_cast<double>(i) - samples[i];
}

// Where the clock first plays on steadily (a run of 48 samples that follow each other) at or after i.
std::size_t steadyFrom(const std::vector<float>& samples, std::size_t i) {
    for (std::size_t run = 0; i < samples.size(); ++i) {
        run = samples[i] != 0.0f && samples[i] == samples[i - 1] + 1.0f ? run + 1 : 0;
        if (run == 48)
            return i - 47;
    }
    return samples.size();
}

bool anyLate(const nlohmann::json& a, const nlohmann::json& b) {
    return a["lateBlocks"] != 0 || b["lateBlocks"] != 0;
}

// Both hosts' late blocks, the receiver's first, for the messages.
nlohmann::json lateBlocks(const nlohmann::json& receiver, const nlohmann::json& transmitter) {
    return { receiver["lateBlocks"], transmitter["lateBlocks"] };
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
        const auto breaks = breaksIn(samples, from, to, what, lateBlocks(report, sentReport));
        if (anyLate(report, sentReport)) {
            EXPECT_LT(breaks.last, to - 24000) << what << ": the stream was broken in its last half second";
            continue;
        }
        EXPECT_EQ(breaks.count, 0u) << what << ", " << breaks.count << " breaks; late blocks " << lateBlocks(report, sentReport);
        // Once faded in, the first samples played are the target fill old: the stream never gets older.
        const double started = lagAt(samples, heard + 64);
        EXPECT_LE(lagAt(samples, to - 1) - started, pair.receiver) << what << ": older than when it started";
    }
}

// A transmitter renamed while a receiver in another host plays it starts again (on its port, with its
// id): the receiver plays it again at most 200 ms after it fell silent, at no greater latency than
// before (nothing the new run kept while nobody listened plays), and unbroken to the end.
TEST(StreamBundle, ATransmitterStartedAgainByAPropertyChangeIsHeardAgainWithin200Ms) {
    ASSERT_TRUE(privateDataHome && loadedMachineTarget);
    brisel::test::TemporaryFolder temp;
    const auto sender = writeGraph(temp.folder, "clock.json", rampGraph(true));
    const auto listener = writeGraph(temp.folder, "listen.json", rampGraph(false));
    const auto rename = renameBatch(temp.folder);
    const int renameSeconds = 5;
    Host receiving, sending;
    ASSERT_TRUE(startHost(receiving, listener, temp.folder.getChildFile("heard.wav"), 10));
    ASSERT_TRUE(startHost(sending, sender, temp.folder.getChildFile("sent.wav"), 11,
                          { "--graph-at", juce::String(renameSeconds) + "=" + rename.getFullPathName() }));
    const auto [code, report] = finish(receiving);
    const auto [sentCode, sentReport] = finish(sending);
    ASSERT_EQ(code, 0u);
    ASSERT_EQ(sentCode, 0u);
    const auto samples = readChannel0(receiving.out);
    ASSERT_EQ(samples.size(), 10u * 48000);
    const auto heard = firstHeard(samples);
    ASSERT_LT(heard, 4 * 48000) << "the stream was not heard within 4 s";

    // The transmitter's clock tells the runs apart: the first sent what it took before the rename.
    const float renamedAt = static_cast<float>(renameSeconds * rate);
    std::size_t fellSilent = 0;
    for (std::size_t i = heard + 1; i < samples.size(); ++i)
        if (samples[i] == samples[i - 1] + 1.0f && samples[i] < renamedAt)
            fellSilent = i;
    ASSERT_GT(fellSilent, 0u) << "the first run was never heard steadily";
    const auto again = steadyFrom(samples, fellSilent + 1);
    ASSERT_LT(again, samples.size()) << "the restarted transmitter was never heard again";
    ASSERT_GE(samples[again], renamedAt);
    std::cout << "silent for " << (again - fellSilent) * 1000.0 / rate << " ms; late blocks " << report["lateBlocks"]
              << " and " << sentReport["lateBlocks"] << std::endl;
    EXPECT_LE(again - fellSilent, static_cast<std::size_t>(0.2 * rate)) << "heard again only after the time-out";

    const auto after = breaksIn(samples, again, samples.size(), "after the rename", lateBlocks(report, sentReport));
    if (anyLate(report, sentReport)) {
        EXPECT_LT(after.last, samples.size() - 24000) << "the stream was broken in its last half second";
        return;
    }
    EXPECT_EQ(after.count, 0u);
    EXPECT_LE(lagAt(samples, again) - lagAt(samples, fellSilent), 256) << "the restarted stream plays older audio";
}

// Another process hears the transmitter's beacon; the transmitter is renamed, so it starts again on its
// port, and from 2 s later the other process beacons its id with a port of its own, 20 times a second,
// to the end. The receiver never connects to that port: the restarted connection speaks again, so it is
// as live as before, and the stream plays on to the end without a break after the restart (unless a
// host played blocks late, when it must at least end unbroken).
TEST(StreamBundle, ASpoofedBeaconForTheLiveIdLeavesTheStreamPlayingAlsoAfterTheTransmitterRestarted) {
    ASSERT_TRUE(privateDataHome && loadedMachineTarget);
    brisel::test::TemporaryFolder temp;
    const auto sender = writeGraph(temp.folder, "clock.json", rampGraph(true));
    const auto listener = writeGraph(temp.folder, "listen.json", rampGraph(false));
    const auto rename = renameBatch(temp.folder);
    BeaconTap tap;
    ASSERT_TRUE(tap.listening()) << "cannot hear the beacon port";
    const double seconds = 12;
    Host receiving, sending;
    ASSERT_TRUE(startHost(receiving, listener, temp.folder.getChildFile("heard.wav"), seconds));
    // The transmitter outlasts the receiver, whichever of the two loads faster.
    ASSERT_TRUE(startHost(sending, sender, temp.folder.getChildFile("sent.wav"), seconds + 1,
                          { "--graph-at", "3=" + rename.getFullPathName() }));
    const auto live = tap.nextBeacon(std::chrono::seconds(10));
    ASSERT_TRUE(live) << "the transmitter's beacon was not heard";

    std::this_thread::sleep_for(std::chrono::seconds(5));   // renamed at 3 s, and playing again
    IntruderPort intruder;
    const auto datagram = brisel::test::beaconDatagram(live->instanceId, intruder.port, "clock");
    std::thread spoofing([&] {
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(6); std::chrono::steady_clock::now() < end;) {
            brisel::test::sendDatagram(beaconPort, datagram, brisel::stream::beaconGroupAddress);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const auto [code, report] = finish(receiving);
    const auto [sentCode, sentReport] = finish(sending);
    spoofing.join();
    ASSERT_EQ(code, 0u);
    ASSERT_EQ(sentCode, 0u);
    EXPECT_FALSE(intruder.subscribed()) << "a spoofed beacon moved the restarted stream";

    const auto samples = readChannel0(receiving.out);
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(seconds * rate));
    const auto heard = firstHeard(samples);
    ASSERT_LT(heard, 4 * 48000) << "the stream was not heard within 4 s";
    // The restart falls within the first 6 s of the receiver's render; from then on the stream plays.
    const auto [from, to] = span(samples, 6.5, seconds);
    const auto breaks = breaksIn(samples, from, to, "spoofed", lateBlocks(report, sentReport));
    if (anyLate(report, sentReport))
        EXPECT_LT(breaks.last, to - 24000) << "the stream was broken in its last half second";
    else
        EXPECT_EQ(breaks.count, 0u);
    EXPECT_NE(samples[to - 1], 0.0f) << "the stream was not playing at the end";
}

} // namespace
