#include "EventBus.h"

#include <algorithm>

namespace brisel {

void EventBus::subscribe(std::string_view topic, Handler&& handler) {
    auto it = topics.find(topic);
    if (it == topics.end())
        it = topics.emplace(std::string(topic), std::vector<std::shared_ptr<Handler>> {}).first;
    it->second.push_back(std::make_shared<Handler>(std::move(handler)));
}

void EventBus::dispatch(std::string_view topic, const std::any& payload) {
    auto it = topics.find(topic);
    if (it == topics.end())
        it = topics.emplace(std::string(topic), std::vector<std::shared_ptr<Handler>> {}).first;

    // The count is taken once: handlers subscribed during this dispatch land behind it and wait for the
    // next one, and removing index i never moves the handlers still to be called (all below i).
    for (size_t i = it->second.size(); i-- > 0;) {
        auto& handlers = it->second;
        if (i >= handlers.size())   // a nested dispatch removed handlers meanwhile
            continue;
        // The call runs on a reference of its own: a handler that subscribes may grow the list, which
        // moves the list's elements, but never the handler that is running.
        const auto handler = handlers[i];
        if (!*handler)
            throw std::bad_function_call();
        if ((*handler)(payload) == ObserverStatus::Unsubscribe) {
            const auto at = i < handlers.size() && handlers[i] == handler
                                ? handlers.begin() + static_cast<std::ptrdiff_t>(i)
                                : std::find(handlers.begin(), handlers.end(), handler);
            if (at != handlers.end())
                handlers.erase(at);
        }
    }
}

} // namespace brisel
