/*
 * Checks, byte for byte, how control messages, beacons and audio frames are laid out, and which
 * malformed ones their readers refuse. Layout tests compare a built message with literal bytes
 * before reading it back, so a mistake made alike in writer and reader still shows. Rule tests
 * take built messages, damage a field or the length of some, and run them through a table whose
 * label names the failing row. The last tests cover the limits on names and the address
 * subscribers connect to. Each test builds its own input, so order does not matter.
 */
#include <plugin-core/ipc/StreamWire.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace brisel::stream {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values)
        out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// Overwrites four bytes in place, lowest byte first, whatever the host's byte order. There is no
// bounds check: at + 4 must not exceed the buffer's size.
void putU32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// sampleBytes is independent of channels and frames, so a test can make the header claim more or
// less than the buffer holds. The payload stays zero, and the timestamp 12.5 is exact in binary,
// so it can be compared with ==.
Bytes frame(std::uint32_t id, std::uint32_t channels, std::uint32_t frames, std::size_t sampleBytes) {
    Bytes b(audioFrameHeaderBytes + sampleBytes);
    writeAudioFrameHeader(b.data(), id, channels, frames, 12.5);
    return b;
}

TEST(StreamWire, MessagesStartWithTheirMagicBytes) {
    const auto control = makeControlMessage(controlAlive, 7, "ab");
    const auto beacon = makeBeacon(7, 5000, "ab");
    Bytes audio(audioFrameHeaderBytes);
    writeAudioFrameHeader(audio.data(), 7, 1, 1, 0.0);
    EXPECT_EQ(std::string(control.begin(), control.begin() + 4), "TCVQ");
    EXPECT_EQ(std::string(beacon.begin(), beacon.begin() + 4), "BLVQ");
    EXPECT_EQ(std::string(audio.begin(), audio.begin() + 4), "UAVQ");
}

TEST(StreamWire, ControlMessageLayoutIsLittleEndianAndPacked) {
    const auto message = makeControlMessage(controlClosing, 0x11223344, "name");
    // The fields are kind at offset 4, instance id at 8, name length at 12 and the name from 16,
    // with no terminator. The id's four bytes all differ, so any swapped order would show.
    EXPECT_EQ(message, (Bytes { 'T', 'C', 'V', 'Q', 2, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 4, 0, 0, 0, 'n', 'a', 'm', 'e' }));
    const auto read = readControlMessage(message.data(), message.size());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->kind, controlClosing);
    EXPECT_EQ(read->instanceId, 0x11223344u);
    EXPECT_EQ(read->name, "name");
}

TEST(StreamWire, BeaconLayoutIsLittleEndianAndPacked) {
    const auto beacon = makeBeacon(0x01020304, 0xabcd, "xyz");
    // The port and the name length take two bytes each, at offsets 8 and 10, so the name starts at
    // 12.
    EXPECT_EQ(beacon, (Bytes { 'B', 'L', 'V', 'Q', 4, 3, 2, 1, 0xcd, 0xab, 3, 0, 'x', 'y', 'z' }));
    const auto read = readBeacon(beacon.data(), beacon.size());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->instanceId, 0x01020304u);
    EXPECT_EQ(read->port, 0xabcd);
}

TEST(StreamWire, AudioFrameHeaderCarriesTheSenderAndItsClock) {
    // 2 channels x 3 frames x 4 bytes per sample gives exactly the 24 payload bytes.
    auto b = frame(0xdeadbeef, 2, 3, 24);
    EXPECT_EQ(Bytes(b.begin() + 4, b.begin() + 16), (Bytes { 0xef, 0xbe, 0xad, 0xde, 2, 0, 0, 0, 3, 0, 0, 0 }));
    double timestamp;
    std::memcpy(&timestamp, b.data() + 16, 8);
    EXPECT_EQ(timestamp, 12.5);
    const auto read = readAudioFrame(b.data(), b.size());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->instanceId, 0xdeadbeefu);
    EXPECT_EQ(read->channels, 2u);
    EXPECT_EQ(read->frames, 3u);
    EXPECT_EQ(read->timestamp, 12.5);
    // The samples pointer points into the message itself, so the buffer must outlive the result.
    EXPECT_EQ(read->samples, b.data() + 24);
}

TEST(StreamWire, ControlMessageReadingRules) {
    struct Case { const char* what; Bytes message; bool accepted; std::string name; };
    auto exact = makeControlMessage(controlAlive, 9, "");
    auto shortByOne = exact;
    shortByOne.pop_back();
    auto claimsMore = makeControlMessage(controlAlive, 9, "abc");
    // Offset 12 is the name length: it now claims 4 bytes where 3 follow. The message is still
    // accepted, but with an empty name instead of a partial one.
    putU32(claimsMore, 12, 4);
    auto claimsHuge = makeControlMessage(controlAlive, 9, "abc");
    // Added to the 16 header bytes in 32 bits, this length would wrap to 15 and seem to fit.
    putU32(claimsHuge, 12, 0xffffffff);
    auto kindZero = makeControlMessage(0, 9, "a");
    auto kindThree = makeControlMessage(3, 9, "a");
    auto extra = makeControlMessage(controlAlive, 9, "abc");
    // With a length of 2 over "abc", the name is "ab" and the spare byte is ignored.
    putU32(extra, 12, 2);
    const Case cases[] = {
        { "exactly 16 bytes", exact, true, "" },
        { "15 bytes", shortByOne, false, "" },
        { "a length beyond the message", claimsMore, true, "" },
        { "a length near 2^32", claimsHuge, true, "" },
        { "kind 0", kindZero, false, "" },
        { "kind 3", kindThree, false, "" },
        { "bytes beyond the name", extra, true, "ab" },
        { "no magic", bytes({ 'T', 'C', 'V' }), false, "" },
    };
    for (const auto& c : cases) {
        const auto read = readControlMessage(c.message.data(), c.message.size());
        EXPECT_EQ(read.has_value(), c.accepted) << c.what;
        // A refused message has no name to compare, so the name in its row is unused.
        if (read)
            EXPECT_EQ(read->name, c.name) << c.what;
    }
}

TEST(StreamWire, AudioFrameReadingRules) {
    struct Case { const char* what; Bytes message; bool accepted; };
    auto headerOnly = frame(1, 1, 1, 0);
    const Case cases[] = {
        { "channels 0", frame(1, 0, 4, 0), false },
        { "frames 0", frame(1, 2, 0, 0), false },
        { "exactly its samples", frame(1, 2, 4, 32), true },
        { "one byte short", frame(1, 2, 4, 31), false },
        { "bytes beyond its samples", frame(1, 2, 4, 40), true },
        // channels x frames x 4 wraps to a small number in 32 bits (and x 4 in 64 bits for the largest).
        { "0x40000000 x 4 channels", frame(1, 4, 0x40000000, 64), false },
        { "0x10000 x 0x10000", frame(1, 0x10000, 0x10000, 64), false },
        { "0xffffffff x 0xffffffff", frame(1, 0xffffffff, 0xffffffff, 64), false },
        { "header only", headerOnly, false },
        { "23 bytes", Bytes(headerOnly.begin(), headerOnly.begin() + 23), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(readAudioFrame(c.message.data(), c.message.size()).has_value(), c.accepted) << c.what;
    // 24 header bytes plus 1 x 2 samples of 4 bytes are just enough. In the next check the size is
    // below the header and both counts are zero.
    EXPECT_TRUE(holdsAudio(24 + 8, 1, 2));
    EXPECT_FALSE(holdsAudio(10, 0, 0));
}

TEST(StreamWire, BeaconReadingRules) {
    struct Case { const char* what; Bytes beacon; bool accepted; };
    auto wrongMagic = makeBeacon(5, 6, "");
    wrongMagic[3] = 'X';
    auto shortOne = makeBeacon(5, 6, "");
    shortOne.pop_back();
    auto lengthLies = makeBeacon(5, 6, "");
    lengthLies[10] = 0xff;   // the receiver never reads the name
    const Case cases[] = {
        { "valid", makeBeacon(5, 6, "n"), true },
        { "instance id 0", makeBeacon(0, 6, "n"), false },
        { "port 0", makeBeacon(5, 0, "n"), false },
        { "wrong magic", wrongMagic, false },
        { "11 bytes", shortOne, false },
        { "name length beyond the datagram", lengthLies, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(readBeacon(c.beacon.data(), c.beacon.size()).has_value(), c.accepted) << c.what;
    // With size 0 the null pointer must not be read; the answer is 0.
    EXPECT_EQ(readMagic(nullptr, 0), 0u);
}

TEST(StreamWire, NamesOnTheWireAreCappedAtACharacterBoundary) {
    const std::string ascii(maxNameBytes + 10, 'a');
    EXPECT_EQ(wireName(ascii).size(), maxNameBytes);
    // A three-byte character that straddles the limit is left out whole.
    std::string straddling(maxNameBytes - 1, 'a');
    // Only the first of the character's three bytes would fit below the limit, so the result ends
    // one byte short of it rather than in broken UTF-8.
    straddling += "\xe2\x82\xac tail";
    EXPECT_EQ(wireName(straddling), std::string(maxNameBytes - 1, 'a'));
    EXPECT_EQ(wireName("short"), "short");
    // The beacon of the longest name fits one datagram with its group.
    EXPECT_LE(makeBeacon(1, 1, wireName(ascii)).size() + 1 + std::strlen(beaconGroup), 8192u);
}

TEST(StreamWire, NamesForThePageAreValidUtf8OfBoundedLength) {
    // Each byte that is not part of a valid sequence becomes its own U+FFFD (ef bf bd), so the
    // overlong pair c0 af gives two. An embedded NUL is kept, which is why that row passes its
    // length explicitly.
    struct Case { std::string in; std::string out; };
    const Case cases[] = {
        { "Bass", "Bass" },
        { "B\xc3\xa4ss", "B\xc3\xa4ss" },
        { "a\xff" "b", "a\xef\xbf\xbd" "b" },
        { "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd" },           // overlong
        { "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" },   // surrogate
        { "\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" },   // above U+10FFFF
        { "\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd" },           // cut sequence
        { std::string("a\0b", 3), std::string("a\0b", 3) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(pageName(c.in), c.out) << c.in;
    EXPECT_EQ(pageName(std::string(5000, 'z')).size(), maxNameBytes);
    // Replacement triples the size, 5000 bytes to 15000, so the limit has to hold for the replaced
    // text, not the input. The result may fall short of the limit, since a three-byte character
    // need not end exactly on it.
    EXPECT_LE(pageName(std::string(5000, '\xff')).size(), maxNameBytes);
}

TEST(StreamWire, SubscribersConnectOnlyToLoopback) {
    // The function takes only a port, so the caller cannot choose another host.
    EXPECT_EQ(subscriberEndpoint(5555), "tcp://127.0.0.1:5555");
    EXPECT_EQ(subscriberEndpoint(65535), "tcp://127.0.0.1:65535");
}

} // namespace
} // namespace brisel::stream
