// Instances stream audio to each other through the real bundle: two instances in one headless host, and
// two host processes, one transmitting a sine and the other receiving it. Beacons go to a port of this
// run's own, handed to the hosts through their environment.

#include "../../plugin-core/ipc/StreamTestSupport.h"
#include "../../plugin-core/nodes/AudioFileTestSupport.h"

#include <plugin-core/ipc/StreamWire.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <zmq.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <iostream>
#include <thread>
#include <utility>
#include <vector>

namespace {

const std::uint16_t beaconPort = [] {
    const auto port = brisel::test::freeUdpPort();
    setenv("BRISEL_IPC_BEACON_PORT", std::to_string(port).c_str(), 1);
    return port;
}();

// A loaded machine holds stream threads and loopback TCP up by tens of milliseconds now and then: the
// hosts' receivers hold 100 ms (or two blocks) before they play.
constexpr double targetFillSeconds = 0.100;
const bool loadedMachineTarget = setenv("BRISEL_IPC_TARGET_FILL_MS", "100", 1) == 0;

// The hosts keep their plug-in logs in this run's own data folder: a host reads the log for the errors of
// its render, and another test's errors must not reach it.
const brisel::test::TemporaryFolder dataHome;
const bool privateDataHome = setenv("XDG_DATA_HOME", dataHome.folder.getFullPathName().toRawUTF8(), 1) == 0;

// A graph whose root plays what the receive node hears, and whose transmit node sends a sine of 440 Hz
// or another frequency (its own output is silent and multiplied by 0 only to keep it in the render).
std::string streamGraph(bool transmit, bool receive, double frequency = 440) {
    nlohmann::json batch = nlohmann::json::array();
    const auto create = [&](int id, const char* type) { batch.push_back({ 0, id, type }); };
    const auto append = [&](int parent, int child) { batch.push_back({ 2, parent, child, 0 }); };
    const auto set = [&](int id, const char* key, nlohmann::json value) { batch.push_back({ 3, id, key, value }); };
    create(1, "root");
    create(2, "add");
    append(1, 2);
    set(1, "channel", 0);
    if (receive) {
        create(3, "brisel::ipc_receive");
        append(2, 3);
        set(3, "name", "listener");
        set(3, "channels", 1);
    }
    if (transmit) {
        for (auto [id, type] : std::initializer_list<std::pair<int, const char*>> {
                 { 4, "mul" }, { 5, "const" }, { 6, "brisel::ipc_transmit" }, { 7, "sin" }, { 8, "mul" },
                 { 9, "const" }, { 10, "phasor" }, { 11, "const" } })
            create(id, type);
        append(2, 4);
        append(4, 5);
        append(4, 6);
        append(6, 7);
        append(7, 8);
        append(8, 9);
        append(8, 10);
        append(10, 11);
        set(5, "value", 0);
        set(9, "value", 2 * M_PI);
        set(11, "value", frequency);
        set(6, "name", "sine");
        set(6, "channels", 1);
    }
    if (!receive && !transmit)
        set(2, "value", 0);
    batch.push_back({ 4, { 1 } });
    batch.push_back({ 5 });
    return batch.dump();
}

// A graph that transmits the runtime's clock in samples (a ramp whose every value names the frame it
// was sent with), or plays what its receive node hears.
std::string rampGraph(bool transmit) {
    nlohmann::json batch = nlohmann::json::array();
    batch.push_back({ 0, 1, "root" });
    batch.push_back({ 0, 2, "add" });
    batch.push_back({ 2, 1, 2, 0 });
    batch.push_back({ 3, 1, "channel", 0 });
    if (transmit) {
        for (auto [id, type] : std::initializer_list<std::pair<int, const char*>> {
                 { 4, "mul" }, { 5, "const" }, { 6, "brisel::ipc_transmit" }, { 7, "time" } })
            batch.push_back({ 0, id, type });
        batch.push_back({ 2, 2, 4, 0 });
        batch.push_back({ 2, 4, 5, 0 });
        batch.push_back({ 2, 4, 6, 0 });
        batch.push_back({ 2, 6, 7, 0 });
        batch.push_back({ 3, 5, "value", 0 });
        batch.push_back({ 3, 6, "name", "clock" });
        batch.push_back({ 3, 6, "channels", 1 });
        batch.push_back({ 3, 6, "bufferSize", 64 });   // a transmit thread held up keeps what it could not send
    } else {
        batch.push_back({ 0, 3, "brisel::ipc_receive" });
        batch.push_back({ 2, 2, 3, 0 });
        batch.push_back({ 3, 3, "channels", 1 });
    }
    batch.push_back({ 4, { 1 } });
    batch.push_back({ 5 });
    return batch.dump();
}

struct Host {
    juce::ChildProcess process;
    juce::File out;
};

juce::File writeGraph(const juce::File& folder, const std::string& name, const std::string& graph) {
    auto file = folder.getChildFile(name);
    file.replaceWithText(graph);
    return file;
}

bool startHost(Host& host, const juce::File& graph, const juce::File& out, double seconds, const juce::StringArray& more = {},
               int block = 256) {
    host.out = out;
    juce::StringArray arguments { BRISEL_HOST_PROGRAM, "render", BRISEL_INSTRUMENT_BUNDLE, "--out", out.getFullPathName(),
                                  "--graph", graph.getFullPathName(), "--seconds", juce::String(seconds), "--block", juce::String(block),
                                  "--real-time" };
    arguments.addArray(more);
    return host.process.start(arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
}

// The host's exit code and its JSON report (null when it printed none).
std::pair<juce::uint32, nlohmann::json> finish(Host& host) {
    const auto output = host.process.readAllProcessOutput();
    if (!host.process.waitForProcessToFinish(60000)) {
        host.process.kill();
        return { 255u, nullptr };
    }
    nlohmann::json report;
    juce::StringArray lines;
    lines.addLines(output);
    for (const auto& line : lines)
        if (line.startsWith("{"))
            report = nlohmann::json::parse(line.toStdString(), nullptr, false);
    return { host.process.getExitCode(), report };
}

std::vector<float> readChannel0(const juce::File& file) {
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
    if (!reader)
        return {};
    juce::AudioBuffer<float> buffer(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return { buffer.getReadPointer(0), buffer.getReadPointer(0) + buffer.getNumSamples() };
}

// Where the samples from second a to second b lie (48 kHz), within the samples there are.
std::pair<std::size_t, std::size_t> span(const std::vector<float>& samples, double a, double b) {
    return { static_cast<std::size_t>(a * 48000), std::min(samples.size(), static_cast<std::size_t>(b * 48000)) };
}

// Peak and rising zero crossings per second of the samples from second a to second b (48 kHz).
struct Window {
    float peak = 0;
    double crossingsPerSecond = 0;
};
Window window(const std::vector<float>& samples, double a, double b) {
    const auto [from, to] = span(samples, a, b);
    Window w;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        w.peak = std::max(w.peak, std::abs(samples[i]));
        crossings += samples[i - 1] < 0 && samples[i] >= 0;
    }
    w.crossingsPerSecond = to > from ? crossings / ((to - from) / 48000.0) : 0;
    return w;
}

bool carriesTheSine(const Window& w) {
    return w.peak > 0.5f && w.crossingsPerSecond > 400 && w.crossingsPerSecond < 480;
}

// The amplitude of the whole number of cycles of one frequency in the samples from second a to b (48 kHz),
// whatever else plays beside it at another whole number of cycles.
double amplitudeAt(const std::vector<float>& samples, double frequency, double a, double b) {
    const auto [from, to] = span(samples, a, b);
    double re = 0, im = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double phase = 2 * M_PI * frequency * static_cast<double>(i) / 48000;
        re += samples[i] * std::cos(phase);
        im -= samples[i] * std::sin(phase);
    }
    return to > from ? 2 * std::hypot(re, im) / static_cast<double>(to - from) : 0;
}

// Places in samples[from, to) where a transmitted clock broke (a silence, a fade, a jump), each counted
// once; the first three are printed.
struct Breaks {
    std::size_t count = 0, last = 0;
};
Breaks breaksIn(const std::vector<float>& samples, std::size_t from, std::size_t to, const std::string& what,
                const nlohmann::json& lateBlocks) {
    Breaks breaks;
    for (std::size_t i = from + 1; i < to; ++i)
        if (samples[i] != samples[i - 1] + 1.0f) {
            if (i > breaks.last + 1 && ++breaks.count <= 3)
                std::cout << what << ": the stream broke at " << i << " (" << samples[i - 1] << " then " << samples[i]
                          << "); late blocks " << lateBlocks << std::endl;
            breaks.last = i;
        }
    return breaks;
}

// Hears the beacons on this run's beacon port beside the hosts, as any process of the machine can.
class BeaconTap {
public:
    BeaconTap() {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        timeval timeout { 0, 100000 };
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(beaconPort);
        ip_mreq membership {};
        ::inet_pton(AF_INET, brisel::stream::beaconGroupAddress, &membership.imr_multiaddr);
        membership.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
             && ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
    }
    ~BeaconTap() { ::close(fd); }

    bool listening() const { return bound; }

    // The next beacon heard, framed as ZeroMQ's RADIO socket sends it (the group "brisel" first).
    std::optional<brisel::stream::Beacon> nextBeacon(std::chrono::milliseconds limit) {
        std::vector<std::uint8_t> buffer(2048);
        for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            const auto size = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (size > 7 && buffer[0] == 6 && std::memcmp(buffer.data() + 1, "brisel", 6) == 0)
                if (auto beacon = brisel::stream::readBeacon(buffer.data() + 7, static_cast<std::size_t>(size) - 7))
                    return beacon;
        }
        return std::nullopt;
    }

private:
    int fd = -1;
    bool bound = false;
};

// A port on loopback that sees whether anyone subscribes to it.
struct IntruderPort {
    IntruderPort() {
        socket.set(zmq::sockopt::linger, 0);
        socket.bind("tcp://127.0.0.1:0");
        const std::string endpoint = socket.get(zmq::sockopt::last_endpoint);
        port = static_cast<std::uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    }
    bool subscribed() {
        zmq::message_t message;
        bool any = false;
        while (socket.recv(message, zmq::recv_flags::dontwait))
            any = any || (message.size() >= 1 && static_cast<const std::uint8_t*>(message.data())[0] == 1);
        return any;
    }
    zmq::context_t context { 1 };
    zmq::socket_t socket { context, zmq::socket_type::xpub };
    std::uint16_t port = 0;
};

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

// Another process hears the transmitter's beacon and, once the stream plays, beacons its id with a port
// of its own, 20 times a second, to the end: the receiver never connects to that port, and the stream
// plays on without a break (as above: unless the host played blocks late, when it must at least end
// unbroken).
TEST(StreamBundle, ASpoofedBeaconForTheLiveIdLeavesTheStreamPlaying) {
    ASSERT_TRUE(privateDataHome && loadedMachineTarget);
    brisel::test::TemporaryFolder temp;
    const auto sender = writeGraph(temp.folder, "clock.json", rampGraph(true));
    const auto listener = writeGraph(temp.folder, "listen.json", rampGraph(false));
    BeaconTap tap;
    ASSERT_TRUE(tap.listening()) << "cannot hear the beacon port";
    const int block = 256;
    const double seconds = 12;
    Host host;
    ASSERT_TRUE(startHost(host, sender, temp.folder.getChildFile("ramp.wav"), seconds,
                          { "--instances", "2", "--graph", listener.getFullPathName() }, block));
    const auto live = tap.nextBeacon(std::chrono::seconds(10));
    ASSERT_TRUE(live) << "the transmitter's beacon was not heard";

    std::this_thread::sleep_for(std::chrono::seconds(2));   // connected and playing
    IntruderPort intruder;
    const auto spoofed = brisel::stream::makeBeacon(live->instanceId, intruder.port, "clock");
    std::vector<std::uint8_t> datagram { 6, 'b', 'r', 'i', 's', 'e', 'l' };
    datagram.insert(datagram.end(), spoofed.begin(), spoofed.end());
    std::thread spoofing([&] {
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8); std::chrono::steady_clock::now() < end;) {
            brisel::test::sendDatagram(beaconPort, datagram, brisel::stream::beaconGroupAddress);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const auto [code, report] = finish(host);
    spoofing.join();
    ASSERT_EQ(code, 0u);
    EXPECT_FALSE(intruder.subscribed()) << "a spoofed beacon moved the live stream";

    const auto samples = readChannel0(temp.folder.getChildFile("ramp-2.wav"));
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(seconds * 48000));
    const auto heard = std::find_if(samples.begin(), samples.end(), [](float x) { return x != 0.0f; }) - samples.begin();
    ASSERT_LT(heard, 4 * 48000) << "the stream was not heard within 4 s";
    const auto [from, to] = span(samples, std::max(2.0, static_cast<double>(heard) / 48000 + 0.5), seconds);
    const auto breaks = breaksIn(samples, from, to, "spoofed", report["lateBlocks"]);
    if (report["lateBlocks"] == 0)
        EXPECT_EQ(breaks.count, 0u);
    else
        EXPECT_LT(breaks.last, to - 24000) << "the stream was broken in its last half second";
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
