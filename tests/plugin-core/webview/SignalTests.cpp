#include <plugin-core/webview/Signal.h>

#include <gtest/gtest.h>

namespace {

TEST(Signal, CallsSlotsInConnectionOrderWithTheirOwnCopies) {
    brisel::Signal<void(std::string)> signal;
    std::vector<std::string> seen;
    auto a = signal.connect([&](std::string s) { s += "!"; seen.push_back("a" + s); });
    auto b = signal.connect([&](std::string s) { seen.push_back("b" + s); });
    signal.emit(std::string("x"));
    EXPECT_EQ(seen, (std::vector<std::string> { "ax!", "bx" }));
}

TEST(Signal, ASlotDisconnectedDuringAnEmissionStillRunsInIt) {
    brisel::Signal<void()> signal;
    std::vector<std::string> seen;
    std::function<void()> disconnectSecond, disconnectSelf;
    disconnectSelf = signal.connect([&] {
        seen.push_back("self");
        disconnectSelf();
        disconnectSecond();
    });
    disconnectSecond = signal.connect([&] { seen.push_back("second"); });
    signal.emit();
    signal.emit();
    EXPECT_EQ(seen, (std::vector<std::string> { "self", "second" }));
}

TEST(Signal, DisconnectAfterTheSignalIsGoneDoesNothing) {
    std::function<void()> disconnect;
    {
        brisel::Signal<void()> signal;
        disconnect = signal.connect([] {});
        disconnect();
        disconnect();
    }
    EXPECT_NO_THROW(disconnect());
}

TEST(Signal, EmptyCallbacksAreSkipped) {
    brisel::Signal<void()> signal;
    int calls = 0;
    signal.connect({});
    signal.connect([&] { ++calls; });
    signal.emit();
    EXPECT_EQ(calls, 1);
}

} // namespace
