#pragma once
// Everything the updater knows about the update in one record, owned by the runner's actor, which handles
// one message at a time: the record has exactly one user and no lock of its own. The state changes only
// through set_state, which also publishes it to the state notifier.

#include "AsyncSharedMutex.h"
#include "StateChannel.h"
#include "UpdaterConfig.h"
#include "UpdaterState.h"

#include "service-core/client/ApiEnv.h"
#include "service-core/client/Client.h"
#include "service-core/common/BlockingPool.h"
#include "service-core/gear/Plugin.h"
#include "service-core/gear/SemVer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace updater {

inline constexpr const char* log_target = "updater";
inline constexpr const char* state_notify_failed = "Error notifying state update";

// The service client behind the lock that the check's requests hold shared and a credential update
// holds exclusively.
struct LockedClient {
    explicit LockedClient(service_core::client::Client client) : client(std::move(client)) {}
    AsyncSharedMutex lock;
    service_core::client::Client client;
};

// The configuration numbers environments 0 production, 1 staging, 2 local (anything else production);
// the client's own numbering differs, so they are matched by name.
service_core::client::ApiEnv api_env_from_config(std::uint8_t code);

struct Updater {
    std::string installer_dir;
    std::optional<std::vector<service_core::gear::PlatformInstallDetails>> pending_install_details;
    UpdaterState current_state = states::Idle {};
    service_core::gear::SemVer current_version;
    std::shared_ptr<LockedClient> client;
    StateSender<UpdaterState> state_sender;
    UpdaterSettings settings;
    service_core::BlockingPool* pool;   // the runtime's pool for blocking work

    // An unparsable current version counts as 0.0.0, so any published version is newer.
    static Updater create(UpdaterConfig config, const asio::any_io_executor& executor, service_core::BlockingPool& pool);

    void set_state(UpdaterState state);   // a failure to publish is logged; the state changes all the same
    UpdaterState get_state() const { return current_state; }
    StateReceiver<UpdaterState> subscribe() const { return state_sender.subscribe(); }
};

} // namespace updater
