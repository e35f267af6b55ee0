// The plug-in's end of the page's own script socket, with the test as the page: scripts small and larger
// than the socket takes at once arrive whole and in the order sent, whether they went out from the sender
// or waited for the socket's writer; once the page's end has gone the socket says so and refuses more.

#include <choc/ui/HelperProtocol.h>
#include <choc/ui/PageScriptSocket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

namespace {

using choc::ui::helper::Descriptor;
using choc::ui::helper::FrameKind;
using choc::ui::helper::FrameReader;
using choc::ui::helper::PageScriptSocket;
using namespace std::chrono_literals;

std::string scriptOf(int n) {
    const std::size_t size = n % 5 == 2 ? 400'000 + static_cast<std::size_t>(n) : static_cast<std::size_t>(n * 37 % 300);
    std::string script = "script " + std::to_string(n) + ";";
    for (std::size_t i = 0; script.size() < size; ++i)
        script.push_back(static_cast<char>('a' + (i * 7 + static_cast<std::size_t>(n)) % 26));
    return script;
}

TEST(PageScriptSocket, ScriptsReachThePageWholeAndInOrder) {
    Descriptor page;
    const auto socket = PageScriptSocket::open(page);
    ASSERT_NE(socket, nullptr);
    ASSERT_TRUE(page);

    // The page reads while scripts are sent, so the socket has room while the writer still holds the rest
    // of a large script: a later script must wait behind it, not go out in the middle of it.
    constexpr int count = 40;
    std::vector<std::string> arrived;
    std::string problem;
    std::thread reader([&] {
        FrameReader frames;
        const auto end = std::chrono::steady_clock::now() + 20s;
        try {
            while (arrived.size() < count && std::chrono::steady_clock::now() < end) {
                pollfd readable { page.get(), POLLIN, 0 };
                if (poll(&readable, 1, 100) <= 0)
                    continue;
                if (choc::ui::helper::receiveInto(page.get(), frames) <= 0)
                    return;
                while (auto frame = frames.next())
                    arrived.push_back(frame->bodyText());
            }
        } catch (const choc::ui::helper::FrameError& e) {
            problem = e.what();
        }
    });
    bool allSent = true;
    for (int n = 0; n < count; ++n)
        allSent = socket->send(scriptOf(n)) && allSent;
    reader.join();
    EXPECT_TRUE(allSent);
    ASSERT_EQ(problem, "");
    ASSERT_EQ(arrived.size(), static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n)
        ASSERT_EQ(arrived[static_cast<std::size_t>(n)], scriptOf(n)) << "script " << n;
    EXPECT_TRUE(socket->isOpen());
}

TEST(PageScriptSocket, APageEndThatHasGoneIsReportedAndRefusesScripts) {
    // With the writer holding the rest of a large script, and with nothing left to write.
    for (const int n : { 2, 1 }) {
        Descriptor page;
        const auto socket = PageScriptSocket::open(page);
        ASSERT_NE(socket, nullptr);
        ASSERT_TRUE(socket->send(scriptOf(n)));
        page.reset();
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (socket->isOpen() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        EXPECT_FALSE(socket->isOpen()) << "script " << n;
        EXPECT_FALSE(socket->send("late()")) << "script " << n;
    }
}

} // namespace
