/*
 * Encodes and decodes the packed messages between stream nodes, and bounds the names in them. The
 * three message readers check the fixed header size and the magic first, then decode the fields,
 * then check their values. The writers put the fields at the offsets the readers use, so a layout
 * change has to be made on both sides. Audio samples and control names are handed out as pointers
 * into the message, which must outlive them.
 */
#include "StreamWire.h"

#include <cstring>

namespace brisel::stream {

namespace {

// Builds the value from single bytes, so neither the host's byte order nor the alignment of p
// matters.
std::uint32_t loadU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint16_t loadU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

double loadF64(const std::uint8_t* p) {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= std::uint64_t(p[i]) << (8 * i);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void storeU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void storeU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void storeU64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The byte length of the valid UTF-8 sequence at the start of text, 0 when it is not one.
std::size_t utf8SequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length;
    // The smallest code point that needs this length; anything below it is an overlong form.
    std::uint32_t lowest;
    std::uint32_t codePoint;
    if ((lead & 0xe0) == 0xc0) {
        length = 2, lowest = 0x80, codePoint = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, lowest = 0x800, codePoint = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, lowest = 0x10000, codePoint = lead & 0x07;
    } else {
        // A continuation byte, or F8 and above, cannot start a sequence.
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
        codePoint = codePoint << 6 | (byte(i) & 0x3f);
    }
    // C0 80 decodes to 0, below 0x80, and is refused as overlong; F4 90 80 80 gives 0x110000, past
    // the last code point; surrogates have no valid UTF-8 form.
    if (codePoint < lowest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
        return 0;
    return length;
}

} // namespace

std::string subscriberEndpoint(std::uint16_t port) { return "tcp://127.0.0.1:" + std::to_string(port); }

bool holdsAudio(std::size_t size, std::uint32_t channels, std::uint32_t frames) {
    if (size < audioFrameHeaderBytes)
        return false;
    // channels x frames fits 64 bits for any two u32; the byte count is compared by division.
    const std::uint64_t samples = std::uint64_t(channels) * frames;
    // The header check above keeps the subtraction from wrapping. Two channels of 128 frames are
    // 256 samples, so the message needs at least 24 + 1024 = 1048 bytes.
    return samples <= (std::uint64_t(size) - audioFrameHeaderBytes) / sizeof(float);
}

std::uint32_t readMagic(const std::uint8_t* data, std::size_t size) {
    // 0 equals none of the three magics, so a short message fails the readers' comparison.
    return data != nullptr && size >= 4 ? loadU32(data) : 0;
}

std::optional<AudioFrame> readAudioFrame(const std::uint8_t* data, std::size_t size) {
    if (size < audioFrameHeaderBytes || readMagic(data, size) != audioFrameMagic)
        return std::nullopt;
    AudioFrame frame { loadU32(data + 4), loadU32(data + 8), loadU32(data + 12), loadF64(data + 16),
                       data + audioFrameHeaderBytes };
    if (frame.channels == 0 || frame.frames == 0 || !holdsAudio(size, frame.channels, frame.frames))
        return std::nullopt;
    return frame;
}

std::optional<ControlMessage> readControlMessage(const std::uint8_t* data, std::size_t size) {
    if (size < controlMessageHeaderBytes || readMagic(data, size) != controlMessageMagic)
        return std::nullopt;
    ControlMessage message;
    message.kind = static_cast<std::int32_t>(loadU32(data + 4));
    if (message.kind != controlAlive && message.kind != controlClosing)
        return std::nullopt;
    message.instanceId = loadU32(data + 8);
    const std::uint64_t nameLength = loadU32(data + 12);
    // A length beyond the message leaves the name empty but keeps the message, so its kind and id
    // still reach the caller; bytes after the name are ignored.
    if (nameLength > 0 && std::uint64_t(size) - controlMessageHeaderBytes >= nameLength)
        message.name = std::string_view(reinterpret_cast<const char*>(data) + controlMessageHeaderBytes, nameLength);
    return message;
}

std::optional<Beacon> readBeacon(const std::uint8_t* data, std::size_t size) {
    if (size < beaconHeaderBytes || readMagic(data, size) != beaconMagic)
        return std::nullopt;
    // The name and its length, which follow the port, are not read.
    Beacon beacon { loadU32(data + 4), loadU16(data + 8) };
    if (beacon.instanceId == 0 || beacon.port == 0)
        return std::nullopt;
    return beacon;
}

void writeAudioFrameHeader(std::uint8_t* out, std::uint32_t instanceId, std::uint32_t channels,
                           std::uint32_t frames, double timestamp) {
    storeU32(out, audioFrameMagic);
    storeU32(out + 4, instanceId);
    storeU32(out + 8, channels);
    storeU32(out + 12, frames);
    std::uint64_t bits;
    std::memcpy(&bits, &timestamp, sizeof bits);
    storeU64(out + 16, bits);
}

std::vector<std::uint8_t> makeControlMessage(std::int32_t kind, std::uint32_t instanceId, std::string_view name) {
    std::vector<std::uint8_t> message(controlMessageHeaderBytes + name.size());
    storeU32(message.data(), controlMessageMagic);
    storeU32(message.data() + 4, static_cast<std::uint32_t>(kind));
    storeU32(message.data() + 8, instanceId);
    storeU32(message.data() + 12, static_cast<std::uint32_t>(name.size()));
    std::memcpy(message.data() + controlMessageHeaderBytes, name.data(), name.size());
    return message;
}

std::vector<std::uint8_t> makeBeacon(std::uint32_t instanceId, std::uint16_t port, std::string_view name) {
    std::vector<std::uint8_t> beacon(beaconHeaderBytes + name.size());
    storeU32(beacon.data(), beaconMagic);
    storeU32(beacon.data() + 4, instanceId);
    storeU16(beacon.data() + 8, port);
    // The field keeps the low 16 bits; names cut by wireName, at most 1024 bytes, fit whole.
    storeU16(beacon.data() + 10, static_cast<std::uint16_t>(name.size() & 0xffff));
    std::memcpy(beacon.data() + beaconHeaderBytes, name.data(), name.size());
    return beacon;
}

std::string_view wireName(std::string_view name) {
    if (name.size() <= maxNameBytes)
        return name;
    // name[end] is the first byte to be dropped, and exists because the name is longer than the
    // limit. If a two-byte character fills bytes 1023 and 1024, end steps back to 1023 and the
    // whole character goes.
    std::size_t end = maxNameBytes;
    // Step back over continuation bytes to the start of the sequence that crosses the limit.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xc0) == 0x80)
        --end;
    return name.substr(0, end);
}

std::string pageName(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xef\xbf\xbd";
    std::string name;
    while (!bytes.empty()) {
        const std::size_t length = utf8SequenceLength(bytes);
        const std::string_view piece = length == 0 ? replacement : bytes.substr(0, length);
        // A replacement turns one byte into three, so the limit applies to the output: 341
        // replacements take 1023 bytes and the next does not fit. Stopping before the append never
        // splits a sequence.
        if (name.size() + piece.size() > maxNameBytes)
            break;
        name += piece;
        // Only one byte is skipped after a bad sequence, so E2 82 41 gives two replacements and
        // then the letter A.
        bytes.remove_prefix(length == 0 ? 1 : length);
    }
    return name;
}

} // namespace brisel::stream
