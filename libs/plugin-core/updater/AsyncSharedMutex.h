/*
 * Tasks await lock() or lock_shared() and get a Hold, whose release or destruction gives the lock
 * back. A task that cannot enter queues a wake channel and suspends; each unlock wakes the whole
 * queue, and the woken tasks compete again. Nothing gives a waiting writer precedence, so
 * overlapping readers can keep it waiting.
 */
#pragma once
// A reader/writer lock for tasks: waiting for it suspends the task, never the thread, and a hold may be
// released on another thread than the one it was taken on.

#include "WakeChannel.h"

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <mutex>
#include <vector>

namespace updater {

class AsyncSharedMutex {
public:
    class Hold {
    public:
        Hold() = default;
        Hold(AsyncSharedMutex* owner, bool exclusive) : owner(owner), exclusive(exclusive) {}
        // Emptying the source leaves one Hold responsible for the unlock; otherwise readers would
        // be decremented twice.
        Hold(Hold&& other) noexcept : owner(std::exchange(other.owner, nullptr)), exclusive(other.exclusive) {}
        Hold& operator=(Hold&& other) noexcept {
            release();
            owner = std::exchange(other.owner, nullptr);
            exclusive = other.exclusive;
            return *this;
        }
        ~Hold() { release(); }
        void release() {
            if (auto* held = std::exchange(owner, nullptr))
                held->unlock(exclusive);
        }

    private:
        AsyncSharedMutex* owner = nullptr;
        bool exclusive = false;
    };

    asio::awaitable<Hold> lock_shared() { co_return co_await acquire(false); }
    asio::awaitable<Hold> lock() { co_return co_await acquire(true); }

private:

    asio::awaitable<Hold> acquire(bool exclusive) {
        auto executor = co_await asio::this_coro::executor;
        for (;;) {
            auto wake = std::make_shared<WakeChannel>(executor, 1);
            {
                std::lock_guard lock(mutex);
                if (exclusive ? (!writer && readers == 0) : !writer) {
                    if (exclusive)
                        writer = true;
                    else
                        ++readers;
                    co_return Hold(this, exclusive);
                }
                // Queued under the same lock as the failed check, so an unlock cannot fall between
                // the two and leave this task unwoken.
                waiters.push_back(wake);
            }
            co_await wait_for_wake_up(*wake);
        }
    }

    void unlock(bool exclusive) {
        std::vector<std::shared_ptr<WakeChannel>> woken;
        {
            std::lock_guard lock(mutex);
            if (exclusive)
                writer = false;
            else
                --readers;
            // Taking the whole list means a task that loses the next race must queue again with a
            // new channel, which is why acquire() loops.
            woken.swap(waiters);
        }
        for (auto& wake : woken)
            wake_up(*wake);
    }

    std::mutex mutex;
    int readers = 0;
    bool writer = false;
    std::vector<std::shared_ptr<WakeChannel>> waiters;
};

} // namespace updater
