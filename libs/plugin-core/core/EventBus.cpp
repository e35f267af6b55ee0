#include "EventBus.h"

namespace brisel {

void EventBus::subscribe(std::string_view topic, Handler&& handler) {
    auto it = topics.find(topic);
    if (it == topics.end())
        it = topics.emplace(std::string(topic), std::vector<Handler> {}).first;
    it->second.push_back(std::move(handler));
}

void EventBus::dispatch(std::string_view topic, const std::any& payload) {
    auto it = topics.find(topic);
    if (it == topics.end())
        it = topics.emplace(std::string(topic), std::vector<Handler> {}).first;

    // The count is taken once: handlers subscribed during this dispatch land behind it and wait for the
    // next one, and removing index i never moves the handlers still to be called (all below i).
    for (size_t i = it->second.size(); i-- > 0;) {
        auto& handlers = it->second;
        const auto& handler = handlers[i];
        if (!handler)
            throw std::bad_function_call();
        if (handler(payload) == ObserverStatus::Unsubscribe)
            handlers.erase(handlers.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

} // namespace brisel
