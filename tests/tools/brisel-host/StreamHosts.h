#pragma once
// What the stream tests through the bundle share: hosts that render in real time with the beacons on a
// port of this run's own (handed to them through their environment), graphs that stream a sine or the
// transmitter's clock, reading what a host rendered, and the beacon port seen from beside the hosts.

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


namespace brisel::test::hosts {

inline const std::uint16_t beaconPort = [] {
    const auto port = brisel::test::freeUdpPort();
    setenv("BRISEL_IPC_BEACON_PORT", std::to_string(port).c_str(), 1);
    return port;
}();

// A loaded machine holds stream threads and loopback TCP up by tens of milliseconds now and then: the
// hosts' receivers hold 100 ms (or two blocks) before they play.
inline constexpr double targetFillSeconds = 0.100;
inline const bool loadedMachineTarget = setenv("BRISEL_IPC_TARGET_FILL_MS", "100", 1) == 0;

// The hosts keep their plug-in logs in this run's own data folder: a host reads the log for the errors of
// its render, and another test's errors must not reach it.
inline const brisel::test::TemporaryFolder dataHome;
inline const bool privateDataHome = setenv("XDG_DATA_HOME", dataHome.folder.getFullPathName().toRawUTF8(), 1) == 0;

// A graph whose root plays what the receive node hears, and whose transmit node sends a sine of 440 Hz
// or another frequency (its own output is silent and multiplied by 0 only to keep it in the render).
inline std::string streamGraph(bool transmit, bool receive, double frequency = 440) {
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
inline std::string rampGraph(bool transmit) {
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

inline juce::File writeGraph(const juce::File& folder, const std::string& name, const std::string& graph) {
    auto file = folder.getChildFile(name);
    file.replaceWithText(graph);
    return file;
}

inline bool startHost(Host& host, const juce::File& graph, const juce::File& out, double seconds, const juce::StringArray& more = {},
               int block = 256) {
    host.out = out;
    juce::StringArray arguments { BRISEL_HOST_PROGRAM, "render", BRISEL_INSTRUMENT_BUNDLE, "--out", out.getFullPathName(),
                                  "--graph", graph.getFullPathName(), "--seconds", juce::String(seconds), "--block", juce::String(block),
                                  "--real-time" };
    arguments.addArray(more);
    return host.process.start(arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
}

// The host's exit code and its JSON report (null when it printed none); a host that failed has what it
// printed shown.
inline std::pair<juce::uint32, nlohmann::json> finish(Host& host) {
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
    if (host.process.getExitCode() != 0)
        std::cout << host.out.getFileName() << ": the host failed: " << output << std::endl;
    return { host.process.getExitCode(), report };
}

inline std::vector<float> readChannel0(const juce::File& file) {
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
    if (!reader)
        return {};
    juce::AudioBuffer<float> buffer(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return { buffer.getReadPointer(0), buffer.getReadPointer(0) + buffer.getNumSamples() };
}

// Where the samples from second a to second b lie (48 kHz), within the samples there are.
inline std::pair<std::size_t, std::size_t> span(const std::vector<float>& samples, double a, double b) {
    return { static_cast<std::size_t>(a * 48000), std::min(samples.size(), static_cast<std::size_t>(b * 48000)) };
}

// Peak and rising zero crossings per second of the samples from second a to second b (48 kHz).
struct Window {
    float peak = 0;
    double crossingsPerSecond = 0;
};
inline Window window(const std::vector<float>& samples, double a, double b) {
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

inline bool carriesTheSine(const Window& w) {
    return w.peak > 0.5f && w.crossingsPerSecond > 400 && w.crossingsPerSecond < 480;
}

// The amplitude of the whole number of cycles of one frequency in the samples from second a to b (48 kHz),
// whatever else plays beside it at another whole number of cycles.
inline double amplitudeAt(const std::vector<float>& samples, double frequency, double a, double b) {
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
inline Breaks breaksIn(const std::vector<float>& samples, std::size_t from, std::size_t to, const std::string& what,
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

} // namespace brisel::test::hosts
