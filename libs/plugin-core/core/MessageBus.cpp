#include "MessageBus.h"

namespace brisel {

void MessageBus::publishMessage(std::any message) {
    std::lock_guard lock(mutex);
    messages.push_back(std::move(message));
}

void MessageBus::iterateAndHandleMessages(const std::function<bool(const std::any&)>& handler) {
    std::lock_guard lock(mutex);
    for (auto it = messages.begin(); it != messages.end();) {
        if (handler(*it))
            it = messages.erase(it);
        else
            ++it;
    }
}

} // namespace brisel
