#pragma once
// The wake-up signal the updater's queues, state channel and lock use: a concurrent channel holding at
// most one pending wake-up, so a wake-up sent before the waiter arrives is not lost. Sending never waits.

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>

namespace updater {

// The flag carries nothing: Asio 1.22 cannot build a channel whose signature is only an error code.
using WakeChannel = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

inline void wake_up(WakeChannel& channel) { channel.try_send(asio::error_code {}, true); }

// Waits for a wake-up; gives the channel's error (cancelled, closed) or none.
inline asio::awaitable<asio::error_code> wait_for_wake_up(WakeChannel& channel) {
    auto [error, unused] = co_await channel.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    (void) unused;
    co_return error;
}

} // namespace updater
