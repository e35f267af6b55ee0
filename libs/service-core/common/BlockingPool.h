#pragma once
// Blocking work (file reads, child processes, curl transfers) runs on a pool that the caller owns, never
// on the workers of the caller's runtime; the library starts no thread of its own. A job gets a stop
// token that fires when the awaiting operation is cancelled, so a long job can end early. The job always
// runs to its end; only then does the awaiting coroutine resume, on its own executor.

#include "Error.h"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <stop_token>
#include <type_traits>

namespace service_core {

using BlockingPool = asio::thread_pool;

inline constexpr const char* background_task_failed = "background task failed";
inline constexpr const char* operation_cancelled = "operation cancelled";   // a job ended by its stop token

// Runs `job(std::stop_token)` on the pool. The job returns an Expected; a job that throws gives the
// error "background task failed".
template <typename Job>
auto run_blocking(BlockingPool& pool, Job job) -> asio::awaitable<std::invoke_result_t<Job&, std::stop_token>> {
    using Result = std::invoke_result_t<Job&, std::stop_token>;
    auto initiate = [&pool](auto handler, Job job) {
        auto stop = std::make_shared<std::stop_source>();
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected())
            slot.assign([stop](asio::cancellation_type) { stop->request_stop(); });
        // Keeps the caller's runtime from running out of work while the job is away on the pool.
        auto home = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        asio::post(pool, [handler = std::move(handler), job = std::move(job), stop, home]() mutable {
            auto result = [&]() -> Result {
                try {
                    return job(stop->get_token());
                } catch (...) {
                    return Error(background_task_failed);
                }
            }();
            asio::post(home, [handler = std::move(handler), result = std::move(result)]() mutable {
                asio::get_associated_cancellation_slot(handler).clear();
                std::move(handler)(std::move(result));
            });
        });
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result)>(
        initiate, asio::use_awaitable, std::move(job));
}

} // namespace service_core
