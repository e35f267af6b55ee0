// The plug-in's end of the helper socket, against a helper that sends every byte back: frames from
// several threads at once, small and large, must come back whole and each thread's in the order sent,
// whether a frame went out at once from its sender or waited for the connection's own thread.

#include <choc/ui/HelperConnection.h>

#include <MessageLoop.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using choc::ui::helper::Frame;
using choc::ui::helper::FrameKind;
using choc::ui::helper::HelperConnection;
using namespace std::chrono_literals;

constexpr int senders = 3;
constexpr int framesPerSender = 60;

// Sizes from a few bytes to more than a socket buffer holds, so that some frames go out in part and
// the rest, with the frames behind them, is left to the connection's thread.
std::size_t bodySize(int sender, int index) {
    return index % 7 == 3 ? 300'000 + static_cast<std::size_t>(sender) * 1'000 : static_cast<std::size_t>((index * 7919 + sender * 31) % 2'000);
}

std::string bodyOf(int sender, int index) {
    std::string body = std::to_string(sender) + ":" + std::to_string(index) + ":";
    const auto size = bodySize(sender, index);
    for (std::size_t i = 0; body.size() < size; ++i)
        body.push_back(static_cast<char>('a' + (i * 13 + static_cast<std::size_t>(index)) % 26));
    return body;
}

TEST(HelperConnection, FramesFromSeveralThreadsComeBackWholeAndInTheOrderEachThreadSentThem) {
    std::vector<Frame> arrived;
    std::string endReason;
    auto connection = HelperConnection::start(BRISEL_ECHO_HELPER, { [&](Frame&& frame) { arrived.push_back(std::move(frame)); },
                                                                    [&](const std::string& reason) { endReason = reason; } });
    ASSERT_NE(connection, nullptr);

    std::atomic<int> refused { 0 };
    std::vector<std::thread> threads;
    for (int sender = 0; sender < senders; ++sender)
        threads.emplace_back([&, sender] {
            for (int index = 0; index < framesPerSender; ++index) {
                Frame frame = Frame::withText(FrameKind::evaluate, bodyOf(sender, index));
                frame.header = choc::value::createObject("");
                frame.header.setMember("sender", sender);
                if (!connection->send(std::move(frame)))
                    ++refused;
            }
        });
    for (auto& thread : threads)
        thread.join();
    ASSERT_EQ(refused, 0);

    ASSERT_TRUE(brisel::test::pumpUntil([&] { return arrived.size() == senders * framesPerSender || !endReason.empty(); }, 30s))
        << arrived.size() << " frames came back";
    ASSERT_EQ(endReason, "");
    std::vector<int> next(senders, 0);
    for (const auto& frame : arrived) {
        ASSERT_EQ(frame.kind, FrameKind::evaluate);
        const int sender = static_cast<int>(frame.header["sender"].getInt64());
        ASSERT_GE(sender, 0);
        ASSERT_LT(sender, senders);
        const int index = next[sender]++;
        ASSERT_EQ(frame.bodyText(), bodyOf(sender, index)) << "sender " << sender << ", frame " << index;
    }
}

} // namespace
