#pragma once
// The byte formats that transmit and receive nodes speak: audio frames and control messages over the
// transmitter's PUB socket, and beacons over UDP multicast. Integers are little-endian and packed;
// samples are planar 32-bit floats. Readers check every size before they read a field, in 64-bit
// arithmetic, and answer nothing for a message that fails a check: whatever arrives from another
// process is untrusted.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisel::stream {

inline constexpr std::uint32_t audioFrameMagic = 0x51564155;     // "UAVQ"
inline constexpr std::uint32_t controlMessageMagic = 0x51564354; // "TCVQ"
inline constexpr std::uint32_t beaconMagic = 0x51564c42;         // "BLVQ"

inline constexpr std::size_t audioFrameHeaderBytes = 24;
inline constexpr std::size_t controlMessageHeaderBytes = 16;
inline constexpr std::size_t beaconHeaderBytes = 12;

inline constexpr std::int32_t controlAlive = 1;
inline constexpr std::int32_t controlClosing = 2;

// The most bytes of a name that travel: a beacon always fits one datagram, and a name from another
// process stays short before it reaches the page.
inline constexpr std::size_t maxNameBytes = 1024;

inline constexpr const char* beaconGroup = "brisel";
inline constexpr const char* beaconGroupAddress = "239.255.77.88";
inline constexpr const char* publisherBindEndpoint = "tcp://127.0.0.1:0";
inline constexpr const char* monitorEndpoint = "inproc://monitor";

// The endpoint a receiver connects for a beacon's port: always on loopback.
std::string subscriberEndpoint(std::uint16_t port);

struct AudioFrame {
    std::uint32_t instanceId = 0;
    std::uint32_t channels = 0;
    std::uint32_t frames = 0;
    double timestamp = 0;                    // the sender's steady clock at sending, in seconds
    const std::uint8_t* samples = nullptr;   // channels x frames floats, planar, maybe unaligned
};

struct ControlMessage {
    std::int32_t kind = 0;
    std::uint32_t instanceId = 0;
    std::string_view name;   // raw bytes inside the message
};

struct Beacon {
    std::uint32_t instanceId = 0;
    std::uint16_t port = 0;
};

// Whether a message of size bytes holds the header and channels x frames samples after it.
bool holdsAudio(std::size_t size, std::uint32_t channels, std::uint32_t frames);

// The first four bytes as a little-endian u32, 0 when there are fewer.
std::uint32_t readMagic(const std::uint8_t* data, std::size_t size);

// An audio frame with non-zero channels and frames whose samples are all there.
std::optional<AudioFrame> readAudioFrame(const std::uint8_t* data, std::size_t size);
// A control message of kind alive or closing; its name is empty when the length claims more bytes
// than the message holds.
std::optional<ControlMessage> readControlMessage(const std::uint8_t* data, std::size_t size);
// A beacon with a non-zero instance id and port.
std::optional<Beacon> readBeacon(const std::uint8_t* data, std::size_t size);

// Writes the audio frame header into the first audioFrameHeaderBytes bytes of out.
void writeAudioFrameHeader(std::uint8_t* out, std::uint32_t instanceId, std::uint32_t channels,
                           std::uint32_t frames, double timestamp);
std::vector<std::uint8_t> makeControlMessage(std::int32_t kind, std::uint32_t instanceId, std::string_view name);
std::vector<std::uint8_t> makeBeacon(std::uint32_t instanceId, std::uint16_t port, std::string_view name);

// The name as it goes on the wire: at most maxNameBytes, cut before a UTF-8 sequence that would not fit.
std::string_view wireName(std::string_view name);
// A name from the wire as the page may see it: valid UTF-8 (each invalid byte becomes U+FFFD) of at
// most maxNameBytes bytes.
std::string pageName(std::string_view bytes);

} // namespace brisel::stream
