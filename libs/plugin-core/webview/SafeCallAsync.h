#pragma once
// Posts work to the message thread that runs only while the poster still exists. The owner may be
// destroyed on another thread (hosts do so): destruction waits for a posted function that is running,
// and every later one is skipped.

#include <functional>
#include <memory>
#include <mutex>

namespace brisel {

class SafeCallAsync {
public:
    SafeCallAsync();
    ~SafeCallAsync();

    SafeCallAsync(const SafeCallAsync&) = delete;
    SafeCallAsync& operator=(const SafeCallAsync&) = delete;

    bool callAsync(std::function<void()>&& fn) const;              // false when it could not be posted
    bool callAsyncIfNecessary(std::function<void()>&& fn) const;   // runs at once on the message thread

private:
    struct Alive {
        std::recursive_mutex running;   // held while a posted function runs
        bool alive = true;
    };
    std::shared_ptr<Alive> alive = std::make_shared<Alive>();
};

} // namespace brisel
