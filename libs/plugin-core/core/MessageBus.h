#pragma once
// A process-wide queue of messages for the message thread, filled from any thread. A message stays queued
// until a handler takes it, so messages of a kind nobody handles yet wait for whoever does.

#include <any>
#include <functional>
#include <list>
#include <mutex>
#include <string>

namespace brisel {

// A message that the page shows to the user; level 2 marks the kind the page flags specially.
struct ToastMessage {
    int kind = 0;
    std::string text;
    int level = 0;
};

class MessageBus {
public:
    void publishMessage(std::any message);
    // Offers every message, oldest first, under the lock; the handler answers true to take a message.
    // It must not publish to this bus.
    void iterateAndHandleMessages(const std::function<bool(const std::any&)>& handler);

private:
    std::mutex mutex;
    std::list<std::any> messages;
};

} // namespace brisel
