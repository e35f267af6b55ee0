#include <plugin-core/core/EventBus.h>

#include <gtest/gtest.h>

using brisel::EventBus;

namespace {

struct Recorder {
    std::vector<std::string> calls;
    EventBus::Handler handler(std::string name, EventBus::ObserverStatus answer = EventBus::ObserverStatus::Keep) {
        return [this, name, answer](const std::any&) {
            calls.push_back(name);
            return answer;
        };
    }
};

TEST(EventBus, CallsHandlersLastSubscribedFirst) {
    EventBus bus;
    Recorder r;
    bus.subscribe("t", r.handler("A"));
    bus.subscribe("t", r.handler("B"));
    bus.subscribe("t", r.handler("C"));
    bus.dispatch("t", {});
    EXPECT_EQ(r.calls, (std::vector<std::string> { "C", "B", "A" }));
}

TEST(EventBus, UnsubscribingHandlerStillLetsTheRestRunAndIsGoneNextTime) {
    EventBus bus;
    Recorder r;
    bus.subscribe("t", r.handler("A"));
    bus.subscribe("t", r.handler("B", EventBus::ObserverStatus::Unsubscribe));
    bus.subscribe("t", r.handler("C"));
    bus.dispatch("t", {});
    bus.dispatch("t", {});
    EXPECT_EQ(r.calls, (std::vector<std::string> { "C", "B", "A", "C", "A" }));
}

TEST(EventBus, EveryHandlerUnsubscribingEmptiesTheTopic) {
    EventBus bus;
    Recorder r;
    bus.subscribe("t", r.handler("A", EventBus::ObserverStatus::Unsubscribe));
    bus.subscribe("t", r.handler("B", EventBus::ObserverStatus::Unsubscribe));
    bus.dispatch("t", {});
    bus.dispatch("t", {});
    EXPECT_EQ(r.calls.size(), 2u);
}

TEST(EventBus, OtherAnswersThanUnsubscribeKeepTheHandler) {
    EventBus bus;
    Recorder r;
    bus.subscribe("t", r.handler("A", static_cast<EventBus::ObserverStatus>(7)));
    bus.dispatch("t", {});
    bus.dispatch("t", {});
    EXPECT_EQ(r.calls.size(), 2u);
}

TEST(EventBus, ThrowingHandlerStopsTheDispatchAndStaysSubscribed) {
    EventBus bus;
    Recorder r;
    bus.subscribe("t", r.handler("A"));
    bus.subscribe("t", [](const std::any& payload) {
        (void) std::any_cast<int>(payload);
        return EventBus::ObserverStatus::Keep;
    });
    EXPECT_THROW(bus.dispatch("t", std::any(std::string("x"))), std::bad_any_cast);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_THROW(bus.dispatch("t", std::any(std::string("x"))), std::bad_any_cast);
}

TEST(EventBus, HandlerSubscribedDuringDispatchWaitsForTheNextOne) {
    EventBus bus;
    Recorder r;
    bus.subscribe("t", [&](const std::any&) {
        r.calls.push_back("first");
        bus.subscribe("t", r.handler("late"));
        return EventBus::ObserverStatus::Unsubscribe;
    });
    bus.dispatch("t", {});
    EXPECT_EQ(r.calls, std::vector<std::string> { "first" });
    bus.dispatch("t", {});
    EXPECT_EQ(r.calls, (std::vector<std::string> { "first", "late" }));
}

// The subscriber's captures are small enough to live inside the handler itself, so they move when the
// topic's list grows; the handler must still read them after each of its subscriptions.
TEST(EventBus, HandlerThatSubscribesSeveralStillReadsItsCaptures) {
    EventBus bus;
    std::vector<std::string> calls;
    bus.subscribe("t", [&bus, &calls](const std::any&) {
        for (int k = 0; k < 5; ++k) {
            bus.subscribe("t", [&calls, k](const std::any&) {
                calls.push_back("late " + std::to_string(k));
                return EventBus::ObserverStatus::Keep;
            });
            calls.push_back("subscribed " + std::to_string(k));
        }
        return EventBus::ObserverStatus::Unsubscribe;
    });
    bus.dispatch("t", {});
    bus.dispatch("t", {});
    EXPECT_EQ(calls, (std::vector<std::string> { "subscribed 0", "subscribed 1", "subscribed 2", "subscribed 3",
                                                 "subscribed 4", "late 4", "late 3", "late 2", "late 1", "late 0" }));
}

TEST(EventBus, DispatchWithoutHandlersAndEmptyHandlers) {
    EventBus bus;
    EXPECT_NO_THROW(bus.dispatch(brisel::javascriptEvalRequestedTopic, std::any(std::string("lost"))));
    bus.subscribe("t", EventBus::Handler {});
    EXPECT_THROW(bus.dispatch("t", {}), std::bad_function_call);
}

} // namespace
