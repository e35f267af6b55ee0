/*
 * Carries credentials and page calls to the update runner, and the runner's state reports back to
 * the page. Credentials and newly ready web views arrive through two processor subscriptions made
 * in the constructor. A report takes the other way: the event handler's callback locks the
 * forwarder, calls onUpdaterEvent, and a script is posted that goes out on the event bus.
 */
#include "PellixUpdateManager.h"

#include "UpdaterState.h"

#include "../core/IntegrationAudioProcessor.h"
#include "../core/JavascriptCall.h"
#include "../core/Log.h"
#include "../core/MessageThreadCall.h"

#include <any>

namespace brisel {

namespace {

constexpr auto subscriptionTeardownTimeout = std::chrono::seconds(10);

struct PageFunction {
    const char* shortName;
    // Null for the one operation that needs an argument and so does not fit this pointer type;
    // bindWebView then calls startPeriodicChecks.
    void (updater::UpdateRunner::*operation)() const;
    const char* logPrefix;
    const char* rejectionPrefix;
};

void startPeriodicChecks(const updater::UpdateRunner& runner) {
    runner.start_periodic_update_checks(PellixUpdateManager::periodicCheckSeconds);
}

} // namespace

PellixUpdateManager::Subscriptions::~Subscriptions() {
    if (disconnects.empty())
        return;
    callOnMessageThreadAndWait(
        [this] {
            for (auto it = disconnects.rbegin(); it != disconnects.rend(); ++it)
                if (*it)
                    (*it)();
        },
        subscriptionTeardownTimeout);
}

PellixUpdateManager::PellixUpdateManager(IntegrationAudioProcessor& processor, std::shared_ptr<EventBus> bus,
                                         updater::UpdaterConfig&& config)
    : eventHandler(std::make_shared<updater::EventHandler>()),
      runner(updater::create_update_runner(std::move(config), eventHandler)),
      eventBus(std::move(bus)) {
    Log::info("Initializing PellixUpdateManager");
    forwarder->manager = this;
    // Captures the shared forwarder and not the manager, so a callback that outlives the manager
    // finds a null pointer under the lock instead of a destroyed object.
    eventHandler->eventCallback = [forwarder = forwarder](std::string name, std::string json) {
        std::lock_guard lock(forwarder->lock);
        if (forwarder->manager)
            forwarder->manager->onUpdaterEvent(name, json);
    };
    bindAuthUpdatesToUpdater(processor);
    subscriptions.disconnects.push_back(processor.listenToWebViewReady([this](choc::ui::WebView& view) { bindWebView(view); }));
}

PellixUpdateManager::~PellixUpdateManager() {
    // The lock is released when this body ends, before the members are destroyed. A worker blocked
    // on it can then go on, find no manager and finish, which the runner's destruction has to wait
    // for.
    std::lock_guard lock(forwarder->lock);
    forwarder->manager = nullptr;
}

void PellixUpdateManager::bindAuthUpdatesToUpdater(IntegrationAudioProcessor& processor) {
    subscriptions.disconnects.push_back(
        processor.listenToCredentialsUpdated([this](std::string credentials) { _onCredentials(credentials); }));
}

void PellixUpdateManager::_onCredentials(const std::string& credentials) {
    // A repeated credential is dropped here, so the updater is not given the same login twice in a
    // row.
    if (credentials == lastCredentials)
        return;
    Log::info("Updater credentials updated");
    // Remembered before the call, so a credential whose update throws is not tried again until a
    // different one has arrived.
    lastCredentials = credentials;
    try {
        (void) runner->update_auth(credentials);
    } catch (const std::exception& e) {
        Log::error(std::string("Error starting update check: ") + e.what());
    }
}

void PellixUpdateManager::bindWebView(choc::ui::WebView& view) {
    using Runner = updater::UpdateRunner;
    static const PageFunction table[] = {
        { "TriggerCheck", &Runner::check, "Error checking for updates: ", "Error checking for updates: " },
        { "DownloadAndInstall", &Runner::download_and_install, "downloadAndInstall Error: ", "downloadAndInstall Error: " },
        { "Install", &Runner::install, "installUpdate Error: ", "installUpdate Error: " },
        { "Cancel", &Runner::cancel, "Cancel install error: ", "Error canceling install: " },
        { "StartPeriodicChecks", nullptr, "StartPeriodicChecks error:", "Error: " },
        { "StopPeriodicChecks", &Runner::stop_periodic_update_checks, "StopPeriodicChecks error:", "Error: " },
    };
    for (const auto& row : table) {
        // "TriggerCheck" is bound as "__updaterTriggerCheck__". The lambda copies its row but
        // reaches the runner through this manager.
        view.bind(std::string("__updater") + row.shortName + "__",
                  [this, row](const choc::value::ValueView&, choc::ui::WebView::ReplyFn reply) {
                      try {
                          if (row.operation)
                              (runner.get()->*row.operation)();
                          else
                              startPeriodicChecks(*runner);
                      } catch (const std::exception& e) {
                          Log::error(row.logPrefix + std::string(e.what()));
                          // The page gets the failure as the reply's second argument, with a
                          // prefix that can differ from the logged one; success replies with both
                          // arguments empty.
                          reply({}, row.rejectionPrefix + std::string(e.what()));
                          return;
                      }
                      reply({}, {});
                  });
    }
}

void PellixUpdateManager::onUpdaterEvent(const std::string& name, const std::string& json) {
    Log::info("Updater event: " + name + " - " + updater::json_for_log(json));
    // Other events end in the log; only state reports go on to the page.
    if (name == "StateUpdated")
        sendStateUpdatedEvent(json);
}

void PellixUpdateManager::sendStateUpdatedEvent(const std::string& stateJson) {
    auto script = makeJavascriptCall("__updaterStateUpdated__", toTemplateLiteral(stateJson));
    // The script is built on the reporting thread and moved into the posted call, leaving only the
    // dispatch for later.
    safeCallAsync.callAsync([this, script = std::move(script)] {
        eventBus->dispatch(javascriptEvalRequestedTopic, std::any(script));
    });
}

} // namespace brisel
