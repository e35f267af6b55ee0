#pragma once
// Carries payloads from publishers to the handlers of a topic, on the message thread only. Handlers run
// last-subscribed first; a handler leaves by answering Unsubscribe, since there is no other way to remove it.

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brisel {

class EventBus {
public:
    enum class ObserverStatus { Keep = 0, Unsubscribe = 1 };
    using Handler = std::function<ObserverStatus(const std::any&)>;

    void subscribe(std::string_view topic, Handler&& handler);
    // Exceptions of a handler reach the caller; the handlers after it are not called in that dispatch.
    void dispatch(std::string_view topic, const std::any& payload);

private:
    // Each handler lives on its own, so a running handler stays in place while the list grows.
    std::map<std::string, std::vector<std::shared_ptr<Handler>>, std::less<>> topics;
};

// The topic whose payload is a std::string holding a complete script for the page.
inline constexpr std::string_view javascriptEvalRequestedTopic = "javascript-eval-requested";

} // namespace brisel
