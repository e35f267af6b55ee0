/*
 * Builds the updater's record from the configuration and carries out its state changes. create
 * starts the record and its channel in the same Idle state, and set_state keeps the two in step
 * afterwards.
 */
#include "Updater.h"

#include <tracing/Tracing.h>

namespace updater {

using service_core::client::ApiEnv;

ApiEnv api_env_from_config(std::uint8_t code) {
    switch (code) {
    case 1: return ApiEnv::staging;
    case 2: return ApiEnv::local;
    default: return ApiEnv::production;
    }
}

Updater Updater::create(UpdaterConfig config, const asio::any_io_executor& executor, service_core::BlockingPool& pool) {
    auto client = std::make_shared<LockedClient>(
        service_core::client::Client(api_env_from_config(config.api_env), config.app_name, config.settings.service));
    // Parsing may fail, so the result is tested below before it is used.
    auto version = service_core::gear::SemVer::parse(config.current_version);
    return Updater { std::move(config.installer_dir),
                     std::nullopt,
                     states::Idle {},
                     version ? std::move(*version) : service_core::gear::SemVer {},
                     std::move(client),
                     StateSender<UpdaterState>(states::Idle {}, executor),
                     std::move(config.settings),
                     &pool };
}

void Updater::set_state(UpdaterState state) {
    // Stored before publishing and copied, since the value is moved into the channel next. A
    // failed publish therefore leaves the new state in place.
    current_state = state;
    if (!state_sender.publish(std::move(state))) {
        const service_core::Error failure(state_notify_failed, service_core::Error("channel closed: no receiver"));
        tracing::error(log_target, "Error in on_update_state callback: " + failure.chain());
    }
}

} // namespace updater
