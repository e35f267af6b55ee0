/*
 * Runs the update service on threads of its own: public calls become messages on one queue, and a
 * single actor coroutine takes them in turn and drives the matching step. The actor owns the
 * Updater, so no two steps touch it together. Cancels travel on a second queue, because the actor
 * reads the first one only between steps. States set by the actor go through a channel to a
 * notifier coroutine, which hands them to the event handler as JSON. Teardown closes both queues,
 * cancels both coroutines and only then stops the threads.
 */
#include "UpdateRunner.h"

#include "InstallAndVerify.h"
#include "InstallerDownload.h"
#include "MessageQueue.h"
#include "TokenAuth.h"
#include "UpdateCheck.h"
#include "service-core/common/DebugFormat.h"
#include "Updater.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <tracing/Tracing.h>

#include <condition_variable>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace updater {

using service_core::Error;
using service_core::Expected;

namespace {

using namespace std::chrono_literals;

constexpr int worker_count = 4;
constexpr int blocking_thread_count = 4;
constexpr auto teardown_wait = 5s;

// The one-shot answer to an UpdateAuth. The waiting side may give up (its wait is bounded); an answer
// nobody waits for any more is reported as undelivered, and a message dropped unanswered wakes the waiter.
struct AuthReply {
    // Guards the fields below. The sender sets answer and the waiter sets abandoned under it, so
    // just one side wins: either the caller gets the answer or the sender learns that it came too
    // late.
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<bool> answer;
    bool dropped = false;
    bool abandoned = false;
};

// The sending end of an AuthReply. Destroying it without a send counts as a drop, so the caller in
// update_auth wakes at once instead of sitting out its whole wait.
class AuthAnswer {
public:
    explicit AuthAnswer(std::shared_ptr<AuthReply> reply) : reply(std::move(reply)) {}
    AuthAnswer(AuthAnswer&&) = default;
    AuthAnswer& operator=(AuthAnswer&&) = default;
    ~AuthAnswer() {
        // A moved-from object holds no reply and must not report a drop on behalf of the one that
        // took it over.
        if (!reply)
            return;
        std::lock_guard lock(reply->mutex);
        if (!reply->answer) {
            reply->dropped = true;
            reply->changed.notify_all();
        }
    }

    bool send(bool value) {
        std::lock_guard lock(reply->mutex);
        if (reply->abandoned)
            return false;
        reply->answer = value;
        reply->changed.notify_all();
        return true;
    }

private:
    std::shared_ptr<AuthReply> reply;
};

namespace messages {
struct Check { bool manual; };
struct DownloadAndInstall {};
struct Install {};
struct StartTimer { std::chrono::seconds period; };
struct StopTimer {};
// AuthAnswer is move-only; the shared pointer keeps the message copyable, and a drop is reported
// when the last copy goes.
struct UpdateAuth { std::string token; std::shared_ptr<AuthAnswer> reply; };
} // namespace messages

using UpdaterMessage = std::variant<messages::Check, messages::DownloadAndInstall, messages::Install,
                                    messages::StartTimer, messages::StopTimer, messages::UpdateAuth>;
struct Cancel {};

// Ticks every period, the first at once; a tick taken late makes the next one due a full period after
// it was taken (missed ticks are not made up).
class PeriodicTimer {
public:
    // The initialiser of due reads the member through this->clock, because the parameter of the
    // same name has been moved from by then. For the same reason clock must stay declared before
    // due.
    PeriodicTimer(std::chrono::seconds period, std::shared_ptr<const UpdaterClock> clock)
        : period(period), clock(std::move(clock)), due(this->clock->now()) {}

    asio::awaitable<void> next_tick() {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (;;) {
            const auto now = clock->now();
            if (now >= due)
                break;
            // Sleeps for at most longest_wait and then asks the clock again, so a clock that does
            // not follow real time is still noticed. With a limit of 24 h and a tick due in 30 h,
            // it waits 24 h and then 6 h.
            timer.expires_after(std::min<std::chrono::steady_clock::duration>(due - now, clock->longest_wait()));
            co_await timer.async_wait(asio::use_awaitable);
        }
        // Set only once the tick is taken: a wait abandoned for a message leaves due as it was, so
        // messages do not push the check back. With a 60 s period, a tick due at 60 but taken at
        // 75 makes the next one due at 135.
        due = clock->now() + period;
    }

private:
    std::chrono::seconds period;
    std::shared_ptr<const UpdaterClock> clock;
    std::chrono::steady_clock::time_point due;
};

std::string period_text(std::chrono::seconds period) { return std::to_string(period.count()) + "s"; }

enum class Outcome { completed, failed, cancelled };

using Step = asio::awaitable<Expected<void>>;

// Runs the step against the cancel queue: a Cancel taken from the queue abandons the step where it waits.
// A race takes at most one signal; one taken just as the step completed goes back into the queue.
asio::awaitable<std::pair<Outcome, std::optional<Error>>> race_against_cancel(Step step, MessageQueue<Cancel>& cancels) {
    // This is the actor's strand, so the step and the queue read run neither in parallel with each
    // other nor with the actor.
    auto executor = co_await asio::this_coro::executor;
    // Every operation is named before it is awaited: GCC 12 may destroy the temporaries of an awaited
    // expression twice.
    auto group = asio::experimental::make_parallel_group(
        asio::co_spawn(executor, std::move(step), asio::experimental::deferred),
        asio::co_spawn(executor, cancels.pop(), asio::experimental::deferred));
    // wait_for_one cancels the slower side as soon as one finishes, yet the group completes only
    // when both have ended. The step is therefore no longer running when the caller puts the state
    // back.
    auto racing = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    auto [order, step_failure, result, cancel_failure, signal] = co_await std::move(racing);
    // order[0] is the index of the side that finished first: 0 for the step, 1 for the queue. A
    // step that ended by an exception falls through to cancelled, and so does a race won by a
    // closed queue, whose pop yields no signal.
    if (order[0] == 0 && !step_failure) {
        if (!cancel_failure && signal)
            cancels.push_front(*signal);
        if (result)
            co_return std::pair { Outcome::completed, std::optional<Error> {} };
        co_return std::pair { Outcome::failed, std::optional<Error>(result.error()) };
    }
    co_return std::pair { Outcome::cancelled, std::optional<Error> {} };
}

struct Actor {
    Updater updater;
    std::shared_ptr<MessageQueue<UpdaterMessage>> messages;
    std::shared_ptr<MessageQueue<Cancel>> cancels;
    std::optional<PeriodicTimer> timer;

    asio::awaitable<void> handle_check(bool manual) {
        // A copy, since the check overwrites the state with Checking. A check that fails or is
        // cancelled in ReadyToDownload thus returns to ReadyToDownload, and the update on offer is
        // not lost.
        const UpdaterState before = updater.get_state();
        auto racing = race_against_cancel(check_for_update(updater, manual), *cancels);
        auto [outcome, error] = co_await std::move(racing);
        if (outcome == Outcome::failed)
            tracing::error(log_target, "Error checking for updates: " + error->chain());
        if (outcome != Outcome::completed)
            updater.set_state(before);
    }

    asio::awaitable<void> handle_download_and_install() {
        const auto* ready = std::get_if<states::ReadyToDownload>(&updater.current_state);
        if (!ready) {
            tracing::error(log_target, "Download and Install send in an invalid state: " + debug_string(updater.current_state));
            co_return;
        }
        auto racing = race_against_cancel(download_and_install_update(updater, ready->url, ready->version), *cancels);
        auto [outcome, error] = co_await std::move(racing);
        if (outcome == Outcome::failed)
            tracing::error(log_target, "Error checking for updates: " + error->chain());
        if (outcome == Outcome::completed)
            co_return;
        // The step stopped partway, and the state it reached decides where to go back to:
        // Downloading offers the download again, while Installing already has an installer path,
        // so only the install is offered again. The pointers below look into this copy, not into
        // the state that set_state overwrites.
        const UpdaterState now = updater.get_state();
        if (const auto* downloading = std::get_if<states::Downloading>(&now))
            updater.set_state(states::ReadyToDownload { downloading->version, downloading->url });
        else if (const auto* installing = std::get_if<states::Installing>(&now))
            updater.set_state(states::ReadyToInstall { installing->version, installing->path });
        else
            updater.set_state(states::Idle {});
    }

    asio::awaitable<void> handle_install() {
        const auto* ready = std::get_if<states::ReadyToInstall>(&updater.current_state);
        if (!ready) {
            tracing::error(log_target, "Install send in an invalid state: " + debug_string(updater.current_state));
            co_return;
        }
        // Copied because the step may replace current_state, which ready points into. The copy
        // also serves to restore the state afterwards, so the install can be tried again.
        const states::ReadyToInstall update = *ready;
        auto racing = race_against_cancel(install_and_verify(updater, update.path, update.version), *cancels);
        auto [outcome, error] = co_await std::move(racing);
        if (outcome == Outcome::failed)
            tracing::error(log_target, "Error installing at path " + service_core::debug_quoted(update.path.native()) + ": " +
                                           error->chain());
        if (outcome != Outcome::completed)
            updater.set_state(update);
    }

    asio::awaitable<void> handle_update_auth(messages::UpdateAuth& message) {
        // Parsed before the lock is taken, so the client is held only for the swap itself.
        auto parsed = parse_token_auth(message.token);
        {
            // Declared before hold and so destroyed after it: the lock cannot vanish while it is
            // still held. The block ends before the reply is sent, so a caller that gets true
            // finds the client already changed.
            auto shared = updater.client;
            auto hold = co_await shared->lock.lock();
            if (parsed)
                shared->client.set_auth(std::make_unique<TokenAuth>(std::move(*parsed)));
            else
                shared->client.remove_auth();
        }
        const bool accepted = parsed.has_value();
        if (!message.reply->send(accepted))
            tracing::error(log_target, std::string("Error sending UpdateAuth response: ") + (accepted ? "true" : "false"));
    }

    // Automatic checks start only from Idle or UpToDate, since a check moves the state to Checking
    // and would disturb an update that is waiting or in progress. A skipped tick is not kept; the
    // next comes a period later. A Check message has no such filter.
    asio::awaitable<void> handle_tick() {
        const UpdaterState& state = updater.current_state;
        if (std::holds_alternative<states::Idle>(state) || std::holds_alternative<states::UpToDate>(state)) {
            tracing::debug(log_target, "Periodic timer tick, dispatching Check");
            co_await handle_check(false);
        } else {
            tracing::debug(log_target, "Skipping periodic check because state is not Idle or UpToDate: " + debug_string(state));
        }
    }

    // The next message, or none for a tick; the queue's closing ends the loop.
    asio::awaitable<std::optional<std::optional<UpdaterMessage>>> next() {
        // Without a timer there is only the queue to wait for. The outer optional is filled even
        // when pop yields nothing, and run() reads that filled but empty value as closed; an empty
        // outer optional means a tick.
        if (!timer)
            co_return std::optional<std::optional<UpdaterMessage>>(co_await messages->pop());
        auto executor = co_await asio::this_coro::executor;
        auto group = asio::experimental::make_parallel_group(
            asio::co_spawn(executor, messages->pop(), asio::experimental::deferred),
            asio::co_spawn(executor, timer->next_tick(), asio::experimental::deferred));
        auto waiting = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        auto [order, pop_failure, message, tick_failure] = co_await std::move(waiting);
        if (order[0] == 0 && !pop_failure)
            co_return std::optional<std::optional<UpdaterMessage>>(std::move(message));
        // Put back at the front, so that it keeps its place before messages posted later.
        if (!pop_failure && message)
            messages->push_front(std::move(*message));   // came in just as the tick won
        // Cancelling the actor ends the timer's wait with an exception. Passing it on ends the
        // actor instead of reporting a tick that did not happen.
        if (tick_failure)
            std::rethrow_exception(tick_failure);
        co_return std::optional<std::optional<UpdaterMessage>>(std::nullopt);
    }

    asio::awaitable<void> run() {
        // What an install killed in an earlier run left goes before anything else is done.
        auto cleaning = service_core::run_blocking(*updater.pool, [settings = updater.settings](std::stop_token) {
            remove_install_leftovers(settings);
            return Expected<void> {};
        });
        (void) co_await std::move(cleaning);
        for (;;) {
            auto taken = co_await next();
            if (taken && !*taken)
                break;   // closed: the runner is being torn down
            if (!taken) {
                co_await handle_tick();
                continue;
            }
            // Refers into taken, which lives until the end of this iteration, so the handlers
            // awaited below can keep using the message.
            auto& message = **taken;
            if (auto* check = std::get_if<messages::Check>(&message)) {
                co_await handle_check(check->manual);
            } else if (std::holds_alternative<messages::DownloadAndInstall>(message)) {
                co_await handle_download_and_install();
            } else if (std::holds_alternative<messages::Install>(message)) {
                co_await handle_install();
            } else if (auto* start = std::get_if<messages::StartTimer>(&message)) {
                tracing::info(log_target, "Starting periodic update checks every " + period_text(start->period));
                // A second StartTimer replaces the running timer, and the new one's first tick is
                // due at once, whatever was left of the old period.
                timer.emplace(start->period, updater.settings.clock);
            } else if (std::holds_alternative<messages::StopTimer>(message)) {
                tracing::info(log_target, "Stopping periodic update checks");
                timer.reset();
            } else if (auto* auth = std::get_if<messages::UpdateAuth>(&message)) {
                co_await handle_update_auth(*auth);
            }
        }
    }
};

asio::awaitable<void> run_update_actor(Actor actor) { co_await actor.run(); }

// Runs on a strand apart from the actor's, so a slow event handler delays later reports but does
// not hold up a step. It ends when changed() yields nothing.
asio::awaitable<void> run_state_notifier(StateReceiver<UpdaterState> receiver, std::shared_ptr<EventHandler> handler) {
    for (;;) {
        auto reading = co_await receiver.changed();
        if (!reading)
            co_return;
        tracing::info(log_target, "State updated: " + debug_string(reading->value));
        auto json = to_json(reading->value);
        // A state that cannot be written as JSON is logged and skipped; leaving the loop here
        // would silence all later states too.
        if (!json) {
            const Error failure("unable to serialize state", json.error());
            tracing::error(log_target, "Error notifying updater state: " + failure.chain());
            continue;
        }
        handler->on_event("StateUpdated", *json);
    }
}

} // namespace

struct UpdateRunner::Impl {
    // Declared before runtime and so destroyed after it: a coroutine still left in the runtime
    // owns an Updater with a bare pointer to this pool.
    service_core::BlockingPool pool { blocking_thread_count };
    asio::io_context runtime { worker_count };
    // Keeps run() from returning on the workers while neither task has anything to do.
    asio::executor_work_guard<asio::io_context::executor_type> keep_running { runtime.get_executor() };
    // Four workers share the runtime, so each task gets a strand to keep its own handlers from
    // running in parallel.
    asio::strand<asio::io_context::executor_type> actor_strand { runtime.get_executor() };
    asio::strand<asio::io_context::executor_type> notifier_strand { runtime.get_executor() };
    asio::cancellation_signal actor_stop;
    asio::cancellation_signal notifier_stop;
    std::shared_ptr<MessageQueue<UpdaterMessage>> messages;
    std::shared_ptr<MessageQueue<Cancel>> cancels;
    std::chrono::milliseconds auth_wait { 0 };
    std::promise<void> actor_ended;
    std::promise<void> notifier_ended;
    std::vector<std::thread> workers;

    void post(UpdaterMessage message, const char* failure) const {
        if (!messages->push(std::move(message)))
            throw std::runtime_error(failure);
    }

    // May run only once, because a promise gives out its future a single time. The destructor
    // calls it, or create_update_runner does when the workers cannot start and no UpdateRunner
    // comes to exist.
    void stop() {
        messages->close();
        cancels->close();
        // Abandon the tasks where they wait: their blocking jobs see the stop request and end early.
        asio::post(actor_strand, [this] { actor_stop.emit(asio::cancellation_type::terminal); });
        // Each signal is emitted on the strand of its own task, since asio's cancellation signals
        // are not thread-safe and a worker may be running that task right now.
        asio::post(notifier_strand, [this] { notifier_stop.emit(asio::cancellation_type::terminal); });
        // One deadline for both tasks: if the actor takes 4 s to end, the notifier has 1 s left.
        // If the actor misses it, the notifier is not waited for.
        const auto deadline = std::chrono::steady_clock::now() + teardown_wait;
        if (actor_ended.get_future().wait_until(deadline) != std::future_status::ready ||
            notifier_ended.get_future().wait_until(deadline) != std::future_status::ready)
            tracing::warn(log_target, "Updater tasks did not end in time; stopping the runtime");
        keep_running.reset();
        runtime.stop();
        for (auto& worker : workers)
            if (worker.joinable())
                worker.join();
        // Comes after the workers are joined, when no coroutine can run and hand the pool another
        // job.
        pool.stop();
        pool.join();
    }
};

UpdateRunner::UpdateRunner(std::unique_ptr<Impl> impl) : impl(std::move(impl)) {}

UpdateRunner::~UpdateRunner() { impl->stop(); }

// Blocks the calling thread until the actor answers, drops the message or lets auth_wait pass. The
// actor takes messages between steps, so a long download can use up the whole wait.
bool UpdateRunner::update_auth(std::string_view credentials) const {
    auto reply = std::make_shared<AuthReply>();
    impl->post(messages::UpdateAuth { std::string(credentials), std::make_shared<AuthAnswer>(reply) },
               "Unable to send UpdateAuth message");
    std::unique_lock lock(reply->mutex);
    const bool settled = reply->changed.wait_for(lock, impl->auth_wait, [&] { return reply->answer || reply->dropped; });
    if (!settled) {
        // wait_for returns with the mutex held, so no answer can slip in between the test and this
        // mark.
        reply->abandoned = true;
        tracing::info(log_target, "The updater is busy; the credential update takes effect when it is reached");
        return false;
    }
    // Settled without an answer means that the message was destroyed unhandled, which is reported
    // as an exception and not as a refused credential.
    if (!reply->answer)
        throw std::runtime_error("Unable to receive UpdateAuth message");
    return *reply->answer;
}

void UpdateRunner::check() const { impl->post(messages::Check { true }, "Unable to send Check message"); }
void UpdateRunner::download_and_install() const {
    impl->post(messages::DownloadAndInstall {}, "Unable to send DownloadAndInstall message");
}
void UpdateRunner::install() const { impl->post(messages::Install {}, "Unable to send DownloadAndInstall message"); }
void UpdateRunner::cancel() const {
    if (!impl->cancels->push(Cancel {}))
        throw std::runtime_error("Unable to send Cancel message");
}
void UpdateRunner::start_periodic_update_checks(std::uint64_t seconds) const {
    impl->post(messages::StartTimer { std::chrono::seconds(seconds) }, "Unable to send StartTimer message");
}
void UpdateRunner::stop_periodic_update_checks() const {
    impl->post(messages::StopTimer {}, "Unable to send StopTimer message");
}

std::unique_ptr<UpdateRunner> create_update_runner(UpdaterConfig config, std::shared_ptr<EventHandler> handler) {
    // The notifier calls the handler without a null check, so a plain EventHandler takes the place
    // of a missing one.
    if (!handler)
        handler = std::make_shared<EventHandler>();
    // PeriodicTimer uses the clock unchecked.
    if (config.settings.clock == nullptr)
        config.settings.clock = std::make_shared<SteadyUpdaterClock>();
    const auto auth_wait = config.settings.auth_update_wait;
    auto impl = std::make_unique<UpdateRunner::Impl>();
    impl->auth_wait = auth_wait;
    impl->messages = std::make_shared<MessageQueue<UpdaterMessage>>(impl->runtime.get_executor());
    impl->cancels = std::make_shared<MessageQueue<Cancel>>(impl->runtime.get_executor());
    Updater updater = Updater::create(std::move(config), impl->runtime.get_executor(), impl->pool);
    // Has to be taken here, because the updater is moved into the actor below.
    auto receiver = updater.subscribe();

    // The completion handlers keep this bare pointer. It stays valid when the unique_ptr moves
    // into the UpdateRunner, as the Impl itself does not move.
    auto* raw = impl.get();
    asio::co_spawn(raw->actor_strand, run_update_actor(Actor { std::move(updater), raw->messages, raw->cancels, std::nullopt }),
                   asio::bind_cancellation_slot(raw->actor_stop.slot(), [raw](std::exception_ptr failure) {
                       if (failure) {
                           try {
                               std::rethrow_exception(failure);
                           } catch (const asio::system_error& e) {
                               // An aborted operation is the normal end when stop() cancels the
                               // actor, so it is not logged as an error.
                               if (e.code() != asio::error::operation_aborted)
                                   tracing::error(log_target, std::string("The updater's actor ended: ") + e.what());
                           } catch (const std::exception& e) {
                               tracing::error(log_target, std::string("The updater's actor ended: ") + e.what());
                           }
                       }
                       // Set however the actor ended; without it stop() would wait until its
                       // deadline.
                       raw->actor_ended.set_value();
                   }));
    asio::co_spawn(raw->notifier_strand, run_state_notifier(std::move(receiver), std::move(handler)),
                   asio::bind_cancellation_slot(raw->notifier_stop.slot(),
                                                [raw](std::exception_ptr) { raw->notifier_ended.set_value(); }));
    try {
        // The workers start last, so neither task runs before the Impl is fully set up.
        for (int i = 0; i < worker_count; ++i)
            raw->workers.emplace_back([raw] { raw->runtime.run(); });
    } catch (const std::system_error& e) {
        // Workers that did start must be joined first: destroying a joinable std::thread ends the
        // process.
        raw->stop();
        tracing::error(log_target, std::string("Unable to start the updater's workers: ") + e.what());
        throw std::runtime_error(runtime_build_failed);
    }
    // The constructor is private, so std::make_unique cannot call it; this function may, as a
    // friend.
    return std::unique_ptr<UpdateRunner>(new UpdateRunner(std::move(impl)));
}

} // namespace updater
