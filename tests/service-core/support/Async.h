#pragma once
// Runs one of the library's awaitable operations to its end on a runtime of the test's own, with a
// blocking pool beside it, as the updater would.

#include "service-core/common/BlockingPool.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <exception>
#include <optional>

namespace service_core::testing {

template <typename T>
T run_async(asio::awaitable<T> operation) {
    asio::io_context runtime;
    std::optional<T> result;
    std::exception_ptr failure;
    asio::co_spawn(
        runtime, [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(operation)); },
        [&](std::exception_ptr e) { failure = e; });
    runtime.run();
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

// Runs the operation and cancels it (as a dropped step would be) after `delay`; gives its result.
template <typename T>
T run_cancelled_after(asio::awaitable<T> operation, std::chrono::milliseconds delay) {
    asio::io_context runtime;
    asio::cancellation_signal cancel;
    std::optional<T> result;
    std::exception_ptr failure;
    asio::co_spawn(
        runtime, [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(operation)); },
        asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) { failure = e; }));
    asio::steady_timer timer(runtime, delay);
    timer.async_wait([&](std::error_code) { cancel.emit(asio::cancellation_type::terminal); });
    runtime.run();
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

} // namespace service_core::testing
