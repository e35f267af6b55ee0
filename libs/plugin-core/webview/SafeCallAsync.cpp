#include "SafeCallAsync.h"

#include <juce_events/juce_events.h>

namespace brisel {

SafeCallAsync::SafeCallAsync() = default;

SafeCallAsync::~SafeCallAsync() {
    std::lock_guard lock(alive->running);
    alive->alive = false;
}

bool SafeCallAsync::callAsync(std::function<void()>&& fn) const {
    return juce::MessageManager::callAsync([weak = std::weak_ptr<Alive>(alive), fn = std::move(fn)] {
        const auto state = weak.lock();
        if (!state)
            return;
        std::lock_guard lock(state->running);
        if (state->alive)
            fn();
    });
}

bool SafeCallAsync::callAsyncIfNecessary(std::function<void()>&& fn) const {
    if (juce::MessageManager::existsAndIsCurrentThread()) {
        fn();
        return true;
    }
    return callAsync(std::move(fn));
}

} // namespace brisel
