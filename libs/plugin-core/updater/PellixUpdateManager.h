#pragma once
// Connects the instrument's processor and page to the updater service: creates the update runner, hands
// it every change of the login credential, binds the six updater page functions into every new web view
// and forwards each state report to the page as a call of "__updaterStateUpdated__".
//
// Message thread: construction, the credentials listener, the page functions. State reports arrive on the
// updater's workers and only log, build the script and post it. Destroying the manager stops the updater
// (its workers have ended when the destructor returns) and ends both subscriptions.

#include "UpdateRunner.h"

#include "../core/EventBus.h"
#include "../webview/SafeCallAsync.h"

#include <choc/ui/WebView.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace brisel {

class IntegrationAudioProcessor;

class PellixUpdateManager {
public:
    PellixUpdateManager(IntegrationAudioProcessor& processor, std::shared_ptr<EventBus> eventBus,
                        updater::UpdaterConfig&& config);
    ~PellixUpdateManager();

    PellixUpdateManager(const PellixUpdateManager&) = delete;
    PellixUpdateManager& operator=(const PellixUpdateManager&) = delete;

    void bindAuthUpdatesToUpdater(IntegrationAudioProcessor& processor);
    void bindWebView(choc::ui::WebView& view);
    void sendStateUpdatedEvent(const std::string& stateJson);
    void onUpdaterEvent(const std::string& name, const std::string& json);

    static constexpr std::uint64_t periodicCheckSeconds = 3600;

private:
    void _onCredentials(const std::string& credentials);

    // Ends each subscription, last first, on the message thread.
    struct Subscriptions {
        std::vector<std::function<void()>> disconnects;
        ~Subscriptions();
    };

    // What the updater's event callback reaches: the manager while it lives. The destructor clears it first
    // (waiting for a report in progress), so no report touches a manager being destroyed.
    struct Forwarder {
        std::mutex lock;
        PellixUpdateManager* manager = nullptr;
    };

    Subscriptions subscriptions;
    std::shared_ptr<Forwarder> forwarder = std::make_shared<Forwarder>();
    std::shared_ptr<updater::EventHandler> eventHandler;
    std::unique_ptr<updater::UpdateRunner> runner;
    std::shared_ptr<EventBus> eventBus;
    std::string lastCredentials;
    SafeCallAsync safeCallAsync;
};

} // namespace brisel
