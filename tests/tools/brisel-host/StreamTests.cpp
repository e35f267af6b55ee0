// Instances stream audio to each other through the real bundle: two instances in one headless host, and
// two host processes, one transmitting a sine and the other receiving it. Beacons go to a port of this
// run's own, handed to the hosts through their environment.

#include "StreamHosts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace brisel::test::hosts;

// Each instance's receiver follows both transmitters, its own too, so each instance sends a frequency of
// its own: the two arrive with latencies of their own, and two copies of one sine could cancel. The other's
// sine must be heard through most of the last second, in windows of 50 ms (a whole number of cycles of
// both): a block that a loaded machine plays late may still cut into one of them.
TEST(StreamBundle, TwoInstancesInOneHostHearEachOthersSine) {
    ASSERT_TRUE(privateDataHome);
    brisel::test::TemporaryFolder temp;
    const double frequencies[] = { 440, 660 };
    const auto first = writeGraph(temp.folder, "first.json", streamGraph(true, true, frequencies[0]));
    const auto second = writeGraph(temp.folder, "second.json", streamGraph(true, true, frequencies[1]));
    Host host;
    ASSERT_TRUE(startHost(host, first, temp.folder.getChildFile("both.wav"), 5,
                          { "--instances", "2", "--graph", second.getFullPathName() }));
    const auto [code, report] = finish(host);
    ASSERT_EQ(code, 0u);
    ASSERT_EQ(report["instances"].size(), 2u);
    for (int i = 1; i <= 2; ++i) {
        const auto samples = readChannel0(temp.folder.getChildFile("both-" + juce::String(i) + ".wav"));
        const double others = frequencies[2 - i];
        std::vector<double> heard;
        for (double t = 4; t < 5 - 1e-9; t += 0.05)
            heard.push_back(amplitudeAt(samples, others, t, t + 0.05));
        std::nth_element(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(heard.size() / 2), heard.end());
        EXPECT_GT(heard[heard.size() / 2], 0.9) << "instance " << i << " hears the other's " << others << " Hz";
        // Nothing can arrive before the first beacon has been heard and answered.
        EXPECT_EQ(window(samples, 0, 0.005).peak, 0.0f) << i;
    }
}

// The transmitting instance sends its clock, the receiving one plays it: from 2 s on (and half a second
// after it is first heard) every sample is the sample one latency earlier, with no silence and no jump,
// and that latency is within the receiver's target fill plus one block. The transmitter has room for 64
// blocks (all of them backlog when the receiver connects).
TEST(StreamBundle, AStreamKeepsOneLatencyWithinTheTargetAndNoGapAtEveryBlockSize) {
    ASSERT_TRUE(privateDataHome && loadedMachineTarget);
    brisel::test::TemporaryFolder temp;
    const auto sender = writeGraph(temp.folder, "clock.json", rampGraph(true));
    const auto listener = writeGraph(temp.folder, "listen.json", rampGraph(false));
    for (const int block : { 64, 256, 1024 }) {
        Host host;
        ASSERT_TRUE(startHost(host, sender, temp.folder.getChildFile("ramp.wav"), 8,
                              { "--instances", "2", "--graph", listener.getFullPathName() }, block));
        const auto [code, report] = finish(host);
        ASSERT_EQ(code, 0u) << block;
        ASSERT_TRUE(report["lateBlocks"].is_number_integer()) << "the real-time render reports its late blocks";
        const auto samples = readChannel0(temp.folder.getChildFile("ramp-2.wav"));
        ASSERT_EQ(samples.size(), 8u * 48000) << block;
        const auto heard = std::find_if(samples.begin(), samples.end(), [](float x) { return x != 0.0f; }) - samples.begin();
        ASSERT_LT(heard, 4 * 48000) << block << ": the stream was not heard within 4 s";
        const double target = std::max(2.0 * block, targetFillSeconds * 48000);
        const auto [from, to] = span(samples, std::max(2.0, static_cast<double>(heard) / 48000 + 0.5), 8);
        const auto latencyAt = [&](std::size_t i) { return static_cast<double>(i) - samples[i]; };
        for (const std::size_t at : { from, to - 1 }) {
            EXPECT_GT(latencyAt(at), 0) << block << " at " << at;
            EXPECT_LE(latencyAt(at), target + block) << block << " at " << at << ": older than the target plus one block";
        }
        const auto breaks = breaksIn(samples, from, to, "block " + std::to_string(block), report["lateBlocks"]);
        // A host block that finished late means the machine held every thread up, as it would make a
        // device drop out: the stream may break then, but it must come back to the target by the end.
        if (report["lateBlocks"] == 0)
            EXPECT_EQ(breaks.count, 0u) << block;
        else
            EXPECT_LT(breaks.last, to - 24000) << block << ": the stream was broken in its last half second";
    }
}

// A transmitting host started while the receiving one already plays: its node starts streaming as the
// graph sets its name and again as it sets its channels, and the receiver must follow at once, not after
// the 3 s in which a beacon alone may not move a live id to another port.
TEST(StreamBundle, AReceivingHostHearsATransmitterThatStartsWhileItPlays) {
    brisel::test::TemporaryFolder temp;
    const auto sender = writeGraph(temp.folder, "send.json", streamGraph(true, false));
    const auto listener = writeGraph(temp.folder, "listen.json", streamGraph(false, true));
    Host receiving, sending;
    ASSERT_TRUE(startHost(receiving, listener, temp.folder.getChildFile("heard.wav"), 8));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(startHost(sending, sender, temp.folder.getChildFile("sent.wav"), 4));
    EXPECT_EQ(finish(sending).first, 0u);
    const auto [code, report] = finish(receiving);
    ASSERT_EQ(code, 0u);
    const auto samples = readChannel0(receiving.out);
    int heardQuarters = 0;
    for (double t = 0; t + 0.25 <= 8; t += 0.25)
        heardQuarters += carriesTheSine(window(samples, t, t + 0.25)) ? 1 : 0;
    // Four seconds were sent; under a second of them may go by before the stream plays.
    EXPECT_GE(heardQuarters, 12) << "the receiver heard " << heardQuarters * 0.25 << " s of a 4 s stream";
}

TEST(StreamBundle, AReceivingHostHearsTheTransmittingHostAgainAfterItRestarts) {
    brisel::test::TemporaryFolder temp;
    const auto sender = writeGraph(temp.folder, "send.json", streamGraph(true, false));
    const auto listener = writeGraph(temp.folder, "listen.json", streamGraph(false, true));
    Host receiving, first, second;
    ASSERT_TRUE(startHost(receiving, listener, temp.folder.getChildFile("heard.wav"), 10));
    ASSERT_TRUE(startHost(first, sender, temp.folder.getChildFile("sent-1.wav"), 3));
    EXPECT_EQ(finish(first).first, 0u);
    // While nothing transmits, malformed datagrams reach the receiving host's beacon port.
    for (const auto& datagram : std::vector<std::vector<std::uint8_t>> { {}, { 0x80 }, { 0xff, 1, 2 }, { 200, 'x' },
                                                                        std::vector<std::uint8_t>(9000, 0x06),
                                                                        std::vector<std::uint8_t>(60000, 0x90) })
        brisel::test::sendDatagram(beaconPort, datagram);
    ASSERT_TRUE(startHost(second, sender, temp.folder.getChildFile("sent-2.wav"), 5));
    EXPECT_EQ(finish(second).first, 0u);
    const auto [code, report] = finish(receiving);
    ASSERT_EQ(code, 0u) << "the receiving host did not survive";
    ASSERT_TRUE(report.is_object());

    const auto samples = readChannel0(receiving.out);
    // The first transmitter was heard during its run, the restarted one near the end of the second's.
    bool heardFirst = false, heardSecond = false;
    for (double t = 0.5; t + 0.5 <= 3.5; t += 0.25)
        heardFirst = heardFirst || carriesTheSine(window(samples, t, t + 0.5));
    for (double t = 4.0; t + 0.5 <= 10.0; t += 0.25)
        heardSecond = heardSecond || carriesTheSine(window(samples, t, t + 0.5));
    EXPECT_TRUE(heardFirst);
    EXPECT_TRUE(heardSecond) << "the restarted transmitter was not found again";
}

// A transmitting host killed mid-stream (no closing message) and started again on a new port with a new
// id: the receiver fades out within a few samples, stays silent until the new stream fills its target,
// and then plays it to the end.
TEST(StreamBundle, AReceiverFadesOutWhenItsTransmitterIsKilledAndPlaysTheOneThatReplacesIt) {
    ASSERT_TRUE(privateDataHome);
    brisel::test::TemporaryFolder temp;
    const auto sender = writeGraph(temp.folder, "clock.json", rampGraph(true));
    const auto listener = writeGraph(temp.folder, "listen.json", rampGraph(false));
    Host receiving, killed, replacement;
    ASSERT_TRUE(startHost(receiving, listener, temp.folder.getChildFile("heard.wav"), 14));
    ASSERT_TRUE(startHost(killed, sender, temp.folder.getChildFile("killed.wav"), 30));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    ASSERT_TRUE(killed.process.kill());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(startHost(replacement, sender, temp.folder.getChildFile("replacement.wav"), 12));
    const auto [code, report] = finish(receiving);
    EXPECT_EQ(finish(replacement).first, 0u);
    ASSERT_EQ(code, 0u);
    const auto samples = readChannel0(receiving.out);
    ASSERT_EQ(samples.size(), 14u * 48000);

    // The first stream ends in a fade, not a step: the last loud sample is followed by smaller ones.
    const auto [from, to] = span(samples, 1, 8);
    std::size_t silence = from + 1;
    while (silence < to && !(samples[silence] == 0.0f && samples[silence - 1] != 0.0f))
        ++silence;
    ASSERT_LT(silence, to) << "the killed transmitter was never heard, or never stopped";
    std::size_t lastLoud = silence - 1;
    while (lastLoud > from && samples[lastLoud] != samples[lastLoud - 1] + 1.0f)
        --lastLoud;
    ASSERT_GT(lastLoud, from);
    EXPECT_GT(std::abs(samples[lastLoud + 1]), 0.9f * std::abs(samples[lastLoud])) << "no step down at the end";
    EXPECT_EQ(samples[lastLoud + 33], 0.0f) << "silent after the fade";
    for (std::size_t i = lastLoud + 1; i <= lastLoud + 32; ++i)
        EXPECT_LE(std::abs(samples[i]), std::abs(samples[i - 1])) << "fading at " << i;

    // The replacement plays through the last second. The two hosts keep clocks of their own, so a block
    // one of them plays late shifts the stream by a block (a trim or a re-prime), as two devices would.
    const auto [end, last] = span(samples, 13, 14);
    std::size_t continuing = 0, silent = 0;
    for (std::size_t i = end + 1; i < last; ++i) {
        continuing += samples[i] == samples[i - 1] + 1.0f;
        silent += samples[i] == 0.0f;
    }
    EXPECT_GT(continuing, 0.9 * 48000) << "the replacement was not heard steadily; late blocks " << report["lateBlocks"];
    EXPECT_LT(silent, 0.05 * 48000);
}

} // namespace
