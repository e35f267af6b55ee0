#pragma once
// How the updater reports back to the core: the core fills the callables and shares the handler with the
// runner, which calls it on its worker threads. The callables must return promptly and never throw; they
// are set before the first message is posted to the runner, and not changed afterwards.

#include <functional>
#include <string>

namespace updater {

class EventHandler {
public:
    std::function<void(std::string name, std::string json)> eventCallback;
    std::function<void(std::string message)> errorCallback;   // part of the interface; nothing calls it

    void on_event(const std::string& name, const std::string& json) const noexcept {
        if (eventCallback)
            eventCallback(name, json);
    }
    void on_error(const std::string& message) const noexcept {
        if (errorCallback)
            errorCallback(message);
    }
};

} // namespace updater
