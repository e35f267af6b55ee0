#include <choc/ui/HelperProtocol.h>

#include <gtest/gtest.h>


namespace {

using choc::ui::helper::Frame;
using choc::ui::helper::FrameError;
using choc::ui::helper::FrameKind;
using choc::ui::helper::FrameReader;

std::vector<std::uint8_t> wire(const Frame& frame) {
    auto bytes = choc::ui::helper::encodeFrameHead(frame);
    bytes.insert(bytes.end(), frame.body.begin(), frame.body.end());
    return bytes;
}

// [u32 rest][u8 kind][u32 header size][tail], written by hand to break the format on purpose.
std::vector<std::uint8_t> rawFrame(std::uint32_t rest, std::uint8_t kind, std::uint32_t headerSize, std::string_view tail) {
    std::vector<std::uint8_t> bytes;
    const auto put = [&bytes](std::uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    put(rest);
    bytes.push_back(kind);
    put(headerSize);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

TEST(HelperProtocol, FramesSurviveBeingCutAnywhereOnTheWay) {
    Frame first;
    first.kind = FrameKind::resourceResponse;
    first.header = choc::value::createObject("");
    first.header.setMember("id", std::int64_t { 7 });
    first.header.setMember("mime", "text/html");
    first.body = { 0, 1, 2, 255, 0 };
    const Frame second = Frame::withText(FrameKind::evaluate, "run()");

    auto bytes = wire(first);
    const auto more = wire(second);
    bytes.insert(bytes.end(), more.begin(), more.end());

    for (size_t step : { size_t { 1 }, size_t { 3 }, bytes.size() }) {
        FrameReader reader;
        std::vector<Frame> frames;
        for (size_t at = 0; at < bytes.size(); at += step) {
            reader.append(bytes.data() + at, std::min(step, bytes.size() - at));
            while (auto frame = reader.next())
                frames.push_back(std::move(*frame));
        }
        ASSERT_EQ(frames.size(), 2u) << "step " << step;
        EXPECT_EQ(frames[0].kind, FrameKind::resourceResponse);
        EXPECT_EQ(frames[0].header["id"].getInt64(), 7);
        EXPECT_EQ(frames[0].header["mime"].getString(), "text/html");
        EXPECT_EQ(frames[0].body, first.body);
        EXPECT_EQ(frames[1].kind, FrameKind::evaluate);
        EXPECT_TRUE(frames[1].header.isVoid());
        EXPECT_EQ(frames[1].bodyText(), "run()");
        EXPECT_EQ(reader.bufferedBytes(), 0u);
    }
}

TEST(HelperProtocol, BytesThatBreakTheFormatAreRefused) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        { "announced size above the limit", rawFrame(choc::ui::helper::maxFrameBytes + 1, 1, 0, "") },
        { "shorter than kind and header size", rawFrame(2, 1, 0, "xx") },
        { "header longer than the frame", rawFrame(5 + 2, 1, 3, "{}") },
        { "header not JSON", rawFrame(5 + 3, 1, 3, "{x}") },
        { "header not an object", rawFrame(5 + 2, 1, 2, "[]") },
    };
    for (const auto& c : cases) {
        FrameReader reader;
        reader.append(c.bytes.data(), c.bytes.size());
        EXPECT_THROW(reader.next(), FrameError) << c.what;
    }
}

} // namespace
