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

TEST(EventBus, DispatchWithoutHandlersAndEmptyHandlers) {
    EventBus bus;
    EXPECT_NO_THROW(bus.dispatch(brisel::javascriptEvalRequestedTopic, std::any(std::string("lost"))));
    bus.subscribe("t", EventBus::Handler {});
    EXPECT_THROW(bus.dispatch("t", {}), std::bad_function_call);
}

} // namespace
