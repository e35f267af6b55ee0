#pragma once
// A latest-value channel: one value and a version. Publishing replaces the value (under the exclusive
// hold of its lock) and counts the version up; a receiver waits until the version differs from the one it
// has seen and reads the value under a shared hold, which it may keep while it reports the value, so the
// next publish waits for that report. Publishing fails, storing nothing, while no receiver exists; a
// receiver learns that no value will follow once the sender is gone.

#include "WakeChannel.h"

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace updater {

template <typename T>
class StateReceiver;

template <typename T>
class StateSender {
public:
    using Wake = WakeChannel;

    struct Shared {
        Shared(T first, asio::any_io_executor executor) : value(std::move(first)), executor(std::move(executor)) {}
        std::shared_mutex value_lock;
        T value;
        std::uint64_t version = 0;
        asio::any_io_executor executor;
        std::mutex receivers_lock;
        std::vector<std::weak_ptr<Wake>> receivers;
        bool sender_gone = false;
    };

    StateSender(T first, asio::any_io_executor executor)
        : shared(std::make_shared<Shared>(std::move(first), std::move(executor))) {}
    StateSender(StateSender&&) = default;
    StateSender& operator=(StateSender&&) = default;
    ~StateSender() {
        if (!shared)
            return;
        std::lock_guard lock(shared->receivers_lock);
        shared->sender_gone = true;
        for (auto& weak : shared->receivers)
            if (auto wake = weak.lock())
                wake_up(*wake);
    }

    // False (nothing stored) when no receiver exists.
    bool publish(T value) {
        std::vector<std::shared_ptr<Wake>> wakes;
        {
            std::lock_guard lock(shared->receivers_lock);
            std::erase_if(shared->receivers, [](const auto& weak) { return weak.expired(); });
            for (auto& weak : shared->receivers)
                if (auto wake = weak.lock())
                    wakes.push_back(std::move(wake));
        }
        if (wakes.empty())
            return false;
        {
            std::unique_lock hold(shared->value_lock);
            shared->value = std::move(value);
            ++shared->version;
        }
        for (auto& wake : wakes)
            wake_up(*wake);
        return true;
    }

    // A receiver that has already seen the current value.
    StateReceiver<T> subscribe() const { return StateReceiver<T>(shared); }

private:
    std::shared_ptr<Shared> shared;
};

template <typename T>
class StateReceiver {
public:
    using Shared = typename StateSender<T>::Shared;
    using Wake = typename StateSender<T>::Wake;

    // The newest value with the shared hold of its lock, kept while the reader holds this.
    struct Reading {
        std::shared_lock<std::shared_mutex> hold;
        const T& value;
    };

    explicit StateReceiver(std::shared_ptr<Shared> shared) : shared(std::move(shared)) {
        wake = std::make_shared<Wake>(this->shared->executor, 1);
        std::lock_guard lock(this->shared->receivers_lock);
        std::shared_lock hold(this->shared->value_lock);
        seen = this->shared->version;
        this->shared->receivers.push_back(wake);
    }

    // Waits for a value not seen yet; none once the sender is gone.
    asio::awaitable<std::optional<Reading>> changed() {
        for (;;) {
            {
                std::shared_lock hold(shared->value_lock);
                if (shared->version != seen) {
                    seen = shared->version;
                    co_return Reading { std::move(hold), shared->value };
                }
            }
            {
                std::lock_guard lock(shared->receivers_lock);
                if (shared->sender_gone)
                    co_return std::nullopt;
            }
            const auto error = co_await wait_for_wake_up(*wake);
            if (error)
                co_return std::nullopt;
        }
    }

private:
    std::shared_ptr<Shared> shared;
    std::shared_ptr<Wake> wake;
    std::uint64_t seen = 0;
};

} // namespace updater
