#include <plugin-core/core/MessageBus.h>
#include <plugin-core/core/SharedSingleton.h>

#include <gtest/gtest.h>

namespace {

TEST(MessageBus, HandlerTakesWhatItHandlesAndLeavesTheRestInOrder) {
    brisel::MessageBus bus;
    bus.publishMessage(brisel::ToastMessage { 0, "one", 0 });
    bus.publishMessage(42);
    bus.publishMessage(brisel::ToastMessage { 0, "two", 2 });

    std::vector<std::string> taken;
    auto takeToasts = [&](const std::any& m) {
        if (auto* toast = std::any_cast<brisel::ToastMessage>(&m)) {
            taken.push_back(toast->text);
            return true;
        }
        return false;
    };
    bus.iterateAndHandleMessages(takeToasts);
    EXPECT_EQ(taken, (std::vector<std::string> { "one", "two" }));

    int offered = 0;
    bus.iterateAndHandleMessages([&](const std::any& m) { return ++offered, std::any_cast<int>(m) == 42; });
    EXPECT_EQ(offered, 1);
    bus.iterateAndHandleMessages([&](const std::any&) { return ++offered, true; });
    EXPECT_EQ(offered, 1);
}

TEST(MessageBus, EmptyHandlerThrowsOnlyWhenSomethingIsQueued) {
    brisel::MessageBus bus;
    EXPECT_NO_THROW(bus.iterateAndHandleMessages({}));
    bus.publishMessage(1);
    EXPECT_THROW(bus.iterateAndHandleMessages({}), std::bad_function_call);
    bus.publishMessage(2);   // the lock was released
}

TEST(SharedSingleton, LivesWhileHeldAndIsMadeAnewAfterwards) {
    auto first = brisel::SharedSingleton<brisel::MessageBus>::getInstance();
    auto second = brisel::SharedSingleton<brisel::MessageBus>::getInstance();
    EXPECT_EQ(first, second);
    std::weak_ptr<brisel::MessageBus> weak = first;
    first.reset();
    second.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_NE(brisel::SharedSingleton<brisel::MessageBus>::getInstance(), nullptr);
}

} // namespace
