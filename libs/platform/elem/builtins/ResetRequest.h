#pragma once
// Lets reset() come from another thread than process(): the request is only noted, and the node's next
// block carries it out, so the audio thread never sees its state change under its feet.

#include <atomic>

namespace elem {

class ResetRequest {
public:
    void request() { pending.store(true, std::memory_order_release); }

    // Audio thread: true once per request.
    bool take() {
        return pending.load(std::memory_order_relaxed) && pending.exchange(false, std::memory_order_acquire);
    }

private:
    std::atomic<bool> pending{false};
};

} // namespace elem
