#pragma once
// An unbounded first-in-first-out queue with any number of writers and one reader, a task of the
// updater's runtime. Writing never waits and fails only once the queue is closed; reading suspends the
// task, never the thread, and a cancelled read takes nothing from the queue.

#include "WakeChannel.h"

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include <deque>
#include <mutex>
#include <optional>

namespace updater {

template <typename T>
class MessageQueue {
public:
    explicit MessageQueue(const asio::any_io_executor& executor) : wake(executor, 1) {}

    bool push(T item) {
        {
            std::lock_guard lock(mutex);
            if (closed)
                return false;
            items.push_back(std::move(item));
        }
        wake_up(wake);   // a wake-up already waiting is enough
        return true;
    }

    // Puts back an item that a reader took but could not use (it lost a race), ahead of the others.
    void push_front(T item) {
        {
            std::lock_guard lock(mutex);
            items.push_front(std::move(item));
        }
        wake_up(wake);
    }

    // The next item; none once the queue is closed and empty.
    asio::awaitable<std::optional<T>> pop() {
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (!items.empty()) {
                    T item = std::move(items.front());
                    items.pop_front();
                    co_return item;
                }
                if (closed)
                    co_return std::nullopt;
            }
            const auto error = co_await wait_for_wake_up(wake);
            if (error == asio::experimental::error::channel_cancelled ||
                error == asio::experimental::error::channel_closed) {
                std::lock_guard lock(mutex);
                if (items.empty())
                    co_return std::nullopt;
            } else if (error) {
                throw asio::system_error(error);   // the read itself was cancelled
            }
        }
    }

    // Further pushes fail; items not taken yet are discarded.
    void close() {
        {
            std::lock_guard lock(mutex);
            closed = true;
            items.clear();
        }
        wake_up(wake);
    }

private:
    std::mutex mutex;
    std::deque<T> items;
    bool closed = false;
    WakeChannel wake;
};

} // namespace updater
