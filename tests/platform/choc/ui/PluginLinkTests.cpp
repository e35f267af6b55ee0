// The helper's and the page's end of a socket from the plug-in, on GLib's main loop: frames are handed
// on in order, each in one round of the loop without the loop waking itself for another, and a frame
// whose handling runs a nested main loop sees no later frame handed on inside it.

#include <PluginLink.h>

#include <choc/ui/HelperProtocol.h>

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using choc::ui::helper::Frame;
using choc::ui::helper::FrameKind;
using choc::ui::helper::OutgoingQueue;
using choc::ui::helper::PluginLink;
using namespace std::chrono_literals;

// The plug-in's end, written to from the test.
struct SocketPair {
    int ends[2] = { -1, -1 };
    SocketPair() {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
            throw std::runtime_error("no socket pair");
    }
    ~SocketPair() {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    int linkEnd() const { return ends[0]; }
    void send(const std::string& text) const {
        OutgoingQueue buffers = choc::ui::helper::frameBuffers(Frame::withText(FrameKind::evaluate, text));
        std::size_t offset = 0;
        while (!buffers.empty())
            if (!choc::ui::helper::sendQueued(ends[1], buffers, offset))
                throw std::runtime_error("the link's end is gone");
    }
};

// The write calls this thread has made so far: GLib writes its loop's wake-up descriptor with them, while
// frames go out with sendmsg, which they do not count.
long writeCallsSoFar() {
    std::ifstream io("/proc/thread-self/io");
    for (std::string line; std::getline(io, line);)
        if (line.rfind("syscw:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Runs the default main loop until `done` or the time is up. A slow tick keeps each blocking round short,
// so a link that stopped handing frames on fails the case instead of hanging it.
struct Loop {
    Loop() : tick(g_timeout_add(200, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr)) {}
    ~Loop() { g_source_remove(tick); }
    const guint tick;

    template <typename Done>
    bool runUntil(Done done, std::chrono::milliseconds limit = 5s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            g_main_context_iteration(nullptr, TRUE);
        }
        return true;
    }
};

TEST(PluginLink, EachFrameTakesOneRoundOfTheLoop) {
    SocketPair pair;
    Loop loop;
    std::vector<std::string> arrived;
    PluginLink link(pair.linkEnd(), [&](Frame&& frame) { arrived.push_back(frame.bodyText()); }, nullptr);

    while (g_main_context_iteration(nullptr, FALSE)) {}
    constexpr int frames = 40;
    const long writesBefore = writeCallsSoFar();
    for (int i = 0; i < frames; ++i) {
        pair.send("frame " + std::to_string(i) + std::string(static_cast<std::size_t>(i * 53 % 700), 'x'));
        ASSERT_TRUE(loop.runUntil([&] { return arrived.size() == static_cast<std::size_t>(i + 1); })) << "frame " << i;
    }
    const long wakeUps = writeCallsSoFar() - writesBefore;

    for (int i = 0; i < frames; ++i)
        EXPECT_EQ(arrived[static_cast<std::size_t>(i)].substr(0, arrived[static_cast<std::size_t>(i)].find('x')), "frame " + std::to_string(i));
    // A loop that woke itself while handing a frame on would write its wake-up twice per frame.
    EXPECT_LE(wakeUps, 2);
}

TEST(PluginLink, ANestedLoopInsideAFrameHandsOnNoLaterFrameUntilItReturns) {
    SocketPair pair;
    Loop loop;
    std::vector<std::string> arrived;
    std::vector<std::string> arrivedWhileNested;
    bool nested = false;
    PluginLink link(pair.linkEnd(),
        [&](Frame&& frame) {
            const auto text = frame.bodyText();
            (nested ? arrivedWhileNested : arrived).push_back(text);
            if (text == "first") {
                pair.send("second");
                nested = true;
                for (int i = 0; i < 20; ++i)
                    g_main_context_iteration(nullptr, FALSE);
                nested = false;
            }
        },
        nullptr);

    pair.send("first");
    ASSERT_TRUE(loop.runUntil([&] { return arrived.size() == 2; }));
    pair.send("third");
    ASSERT_TRUE(loop.runUntil([&] { return arrived.size() == 3; }));

    EXPECT_TRUE(arrivedWhileNested.empty());
    EXPECT_EQ(arrived, (std::vector<std::string> { "first", "second", "third" }));
}

TEST(PluginLink, ThePlugInsEndClosingIsReportedOnce) {
    SocketPair pair;
    Loop loop;
    int closings = 0;
    std::vector<std::string> arrived;
    PluginLink link(pair.linkEnd(), [&](Frame&& frame) { arrived.push_back(frame.bodyText()); }, [&] { ++closings; });
    pair.send("last words");
    ::shutdown(pair.ends[1], SHUT_WR);
    ASSERT_TRUE(loop.runUntil([&] { return closings > 0; }));
    for (int i = 0; i < 5; ++i)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(arrived, (std::vector<std::string> { "last words" }));
    EXPECT_EQ(closings, 1);
    EXPECT_FALSE(link.send(Frame::withText(FrameKind::scriptMessage, "after the end")));
}

} // namespace
