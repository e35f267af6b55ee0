#include "MessageThreadCall.h"

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace brisel {

void callOnMessageThreadAndWait(const std::function<void()>& work, std::chrono::milliseconds timeout) {
    if (juce::MessageManager::existsAndIsLockedByCurrentThread()) {
        work();
        return;
    }
    struct Handshake {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        bool abandoned = false;
    };
    auto handshake = std::make_shared<Handshake>();
    const bool posted = juce::MessageManager::callAsync([&work, handshake] {
        std::lock_guard lock(handshake->lock);
        if (handshake->abandoned)
            return;
        work();
        handshake->finished = true;
        handshake->done.notify_all();
    });
    std::unique_lock lock(handshake->lock);
    if (!posted || !handshake->done.wait_for(lock, timeout, [&] { return handshake->finished; })) {
        handshake->abandoned = true;
        lock.unlock();
        work();
    }
}

} // namespace brisel
