#include <choc/ui/HelperProtocol.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using choc::ui::helper::Descriptor;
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

// Descriptors sent with frames over a real socket arrive with the frames whose kind carries one, in the
// order sent, and open onto what the sender had: each is the writing end of a pipe that the test reads.
// A large frame between them makes the reader take the stream in several reads.
TEST(HelperProtocol, DescriptorsArriveWithTheirOwnFramesInOrder) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    const Descriptor sender(ends[0]), receiver(ends[1]);
    Descriptor pipeReads[2];
    choc::ui::helper::OutgoingQueue queue;
    const auto enqueue = [&queue](Frame&& frame) {
        for (auto& buffer : choc::ui::helper::frameBuffers(std::move(frame)))
            queue.push_back(std::move(buffer));
    };
    for (int i = 0; i < 2; ++i) {
        int pipeEnds[2];
        ASSERT_EQ(pipe2(pipeEnds, O_NONBLOCK), 0);
        pipeReads[i] = Descriptor(pipeEnds[0]);
        enqueue(Frame::withText(FrameKind::evaluate, std::string(i == 0 ? 10 : 200000, 'a' + i)));
        Frame socketFrame;
        socketFrame.kind = FrameKind::pageSocket;
        socketFrame.descriptor = Descriptor(pipeEnds[1]);
        enqueue(std::move(socketFrame));
    }

    FrameReader reader;
    std::vector<Frame> frames;
    std::size_t sentOfFront = 0;
    int reads = 0;
    while (frames.size() < 4 && reads < 1000) {
        ASSERT_TRUE(choc::ui::helper::sendQueued(sender.get(), queue, sentOfFront).has_value());
        if (choc::ui::helper::receiveInto(receiver.get(), reader) > 0)
            ++reads;
        while (auto frame = reader.next())
            frames.push_back(std::move(*frame));
    }
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_GT(reads, 2);
    for (int i = 0; i < 2; ++i) {
        const auto& text = frames[2 * i];
        EXPECT_EQ(text.kind, FrameKind::evaluate);
        EXPECT_FALSE(text.descriptor) << "a kind without a descriptor took one";
        const auto& socketFrame = frames[2 * i + 1];
        ASSERT_EQ(socketFrame.kind, FrameKind::pageSocket);
        ASSERT_TRUE(socketFrame.descriptor) << "frame " << i;
        EXPECT_NE(fcntl(socketFrame.descriptor.get(), F_GETFD) & FD_CLOEXEC, 0);
        const char mark = static_cast<char>('0' + i);
        ASSERT_EQ(write(socketFrame.descriptor.get(), &mark, 1), 1);
        char got = 0;
        ASSERT_EQ(read(pipeReads[i].get(), &got, 1), 1);
        EXPECT_EQ(got, mark) << "the descriptors changed places";
    }
}

// Descriptors that arrive ahead of their frames go to those frames in the order they came.
TEST(HelperProtocol, DescriptorsWaitingForTheirFramesKeepTheirOrder) {
    std::vector<std::uint8_t> bytes;
    Descriptor pipeReads[2];
    FrameReader reader;
    for (int i = 0; i < 2; ++i) {
        int pipeEnds[2];
        ASSERT_EQ(pipe2(pipeEnds, O_NONBLOCK), 0);
        pipeReads[i] = Descriptor(pipeEnds[0]);
        reader.appendDescriptor(Descriptor(pipeEnds[1]));
        Frame socketFrame;
        socketFrame.kind = FrameKind::pageSocket;
        const auto frameBytes = wire(socketFrame);
        bytes.insert(bytes.end(), frameBytes.begin(), frameBytes.end());
    }
    reader.append(bytes.data(), bytes.size());
    for (int i = 0; i < 2; ++i) {
        const auto frame = reader.next();
        ASSERT_TRUE(frame && frame->descriptor);
        const char mark = static_cast<char>('0' + i);
        ASSERT_EQ(write(frame->descriptor.get(), &mark, 1), 1);
        char got = 0;
        ASSERT_EQ(read(pipeReads[i].get(), &got, 1), 1);
        EXPECT_EQ(got, mark) << "frame " << i << " took another frame's descriptor";
    }
}

// The sender lets go of its copy once it has gone, and a reader keeps only a few it has no frame for.
TEST(HelperProtocol, NoDescriptorIsLeftOpenOnTheWay) {
    const auto isOpen = [](int fd) { return fcntl(fd, F_GETFD) != -1; };
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    const Descriptor sender(ends[0]), receiver(ends[1]);
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_NONBLOCK), 0);
    const Descriptor pipeRead(pipeEnds[0]);
    Frame socketFrame;
    socketFrame.kind = FrameKind::pageSocket;
    socketFrame.descriptor = Descriptor(pipeEnds[1]);
    auto queue = choc::ui::helper::frameBuffers(std::move(socketFrame));
    std::size_t sentOfFront = 0;
    ASSERT_TRUE(choc::ui::helper::sendQueued(sender.get(), queue, sentOfFront).has_value());
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(isOpen(pipeEnds[1])) << "the sender kept its copy";

    FrameReader reader;
    std::vector<int> kept;
    for (std::size_t i = 0; i < FrameReader::maxUnclaimedDescriptors + 2; ++i) {
        const int copy = dup(pipeRead.get());
        kept.push_back(copy);
        reader.appendDescriptor(Descriptor(copy));
    }
    for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(isOpen(kept[i]), i < FrameReader::maxUnclaimedDescriptors) << "descriptor " << i;
}

} // namespace
