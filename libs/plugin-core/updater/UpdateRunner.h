#pragma once
// The updater service as the core sees it. Creating it starts a runtime of its own (four workers and a
// separate pool for blocking work) with two tasks: the actor, which takes the posted messages one at a
// time and runs the check, download and installation steps (a Cancel abandons the running step), and the
// notifier, which reports every new state to the EventHandler as "StateUpdated" with the state's JSON.
//
// Every operation but update_auth only posts and returns; it throws only when the service is gone.
// update_auth waits for the actor's answer at most the configured time, never on a runner worker.
// Dropping the runner abandons a running step and returns once the runtime's threads have stopped; no
// callback runs after that.

#include "EventHandler.h"
#include "UpdaterConfig.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace updater {

inline constexpr const char* runtime_build_failed = "Unable to build updater runtime";

class UpdateRunner {
public:
    ~UpdateRunner();
    UpdateRunner(const UpdateRunner&) = delete;
    UpdateRunner& operator=(const UpdateRunner&) = delete;

    // True when the text was a login credential and is now the client's authorisation; false when it was
    // not (the authorisation is removed) or the actor did not answer in time (it takes effect later).
    bool update_auth(std::string_view credentials) const;
    void check() const;
    void download_and_install() const;
    void install() const;
    void cancel() const;
    void start_periodic_update_checks(std::uint64_t seconds) const;
    void stop_periodic_update_checks() const;

    struct Impl;

private:
    explicit UpdateRunner(std::unique_ptr<Impl> impl);
    friend std::unique_ptr<UpdateRunner> create_update_runner(UpdaterConfig config, std::shared_ptr<EventHandler> handler);
    std::unique_ptr<Impl> impl;
};

std::unique_ptr<UpdateRunner> create_update_runner(UpdaterConfig config, std::shared_ptr<EventHandler> handler);

} // namespace updater
