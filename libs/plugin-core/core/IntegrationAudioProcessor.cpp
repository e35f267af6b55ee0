#include "IntegrationAudioProcessor.h"

#include "BusLayoutRule.h"
#include "CanonicalJson.h"
#include "JavascriptCall.h"
#include "Log.h"
#include "LogBridge.h"
#include "MessageThreadCall.h"
#include "SharedSingleton.h"
#include "StateJson.h"
#include "UserAudioDirectory.h"

#include "../webview/IntegrationAudioProcessorEditor.h"
#include "../webview/bindings/PageFunctionTable.h"

#include <sentry/ErrorReporter.h>

#include <condition_variable>
#include <mutex>

namespace brisel {

namespace {

constexpr int pumpIntervalMs = 16;
constexpr int idleCheckHz = 2;
// How long destruction waits for the message thread before it tears down on the calling thread.
constexpr auto messageThreadTeardownTimeout = std::chrono::seconds(10);

// The updater library's records reach the log through one forwarding per process, which the first
// instance sets up and every later one shares; only a set-up that fails is logged, by the instance that
// tried it.
void forwardUpdaterLogging() {
    static std::once_flag setUp;
    std::call_once(setUp, [] {
        try {
            plugin_rs::init_logging("TRACE");
        } catch (const std::exception& e) {
            Log::error(std::string("Failed to initialise the updater library's logging: ") + e.what());
        }
    });
}

} // namespace

IntegrationAudioProcessor::Subscription&
IntegrationAudioProcessor::Subscription::operator=(std::function<void()>&& newDisconnect) {
    if (disconnect)
        disconnect();
    disconnect = std::move(newDisconnect);
    return *this;
}

IntegrationAudioProcessor::Subscription::~Subscription() {
    if (disconnect)
        disconnect();
}

IntegrationAudioProcessor::IntegrationAudioProcessor(Configuration&& configuration)
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      allowMono(configuration.allowMono),
      stateEnabled(configuration.stateEnabled),
      maxStateChunkBytes(configuration.maxStateChunkBytes),
      maxDecodedAudioBytes(configuration.maxDecodedAudioBytes),
      initialGraphState(std::move(configuration.initialGraphState)),
      graphState(initialGraphState),
      pluginDataDirectory(configuration.pluginDataDirectory),
      tokenStore(SecureTokenStore::file(pluginDataDirectory.getChildFile(tokenFileName))),
      messageBus(SharedSingleton<MessageBus>::getInstance()),
      pumpTimer([this] { _pump(); }),
      editorFactory(std::move(configuration.editorFactory)),
      eventBus(std::move(configuration.eventBus)),
      bundledSounds(configuration.soundsDirectory),
      webView(WebView::Configuration { windowsWebViewDirectory().getFullPathName().toWideCharPointer(),
                                       configuration.name, configuration.version }),
      webViewBinder(std::move(configuration.webViewBinder)),
      idleTimer([this] { checkWebViewIdle(); }),
      lastActive(std::chrono::system_clock::now()),
      shutdownWait(configuration.shutdownWait),
      backgroundJobs(juce::SystemStats::getNumCpus()) {
    webViewReadySubscription = webView.listenToWebViewReady([this](choc::ui::WebView& view) { _onWebViewReady(view); });
    // However the view goes (destroyWebView, the idle rule, or its process ending on its own).
    webViewDestroyedSubscription = webView.listenToWebViewDestroyed([this] {
        webViewAlive = false;
        idleTimer.stopTimer();
    });

    const auto logs = logDirectory();
    if (!logs.isDirectory()) {
        if (logs.existsAsFile())
            logs.deleteFile();
        logs.createDirectory();
    }
    Log::initialize(logs.getFullPathName().toStdString());

    forwardUpdaterLogging();

    // Last, so that no timer callback can see a half-built processor.
    pumpTimer.startTimer(pumpIntervalMs);
}

IntegrationAudioProcessor::~IntegrationAudioProcessor() {
    // Timer callbacks and web-view work run on the message thread; stopping them there (or while holding
    // its lock, as JUCE's Linux wrapper does when it releases us) guarantees that none is running or
    // pending once this returns, whichever thread the host destroys us on.
    callOnMessageThreadAndWait([this] { _tearDownMessageSide(); }, messageThreadTeardownTimeout);

    // Jobs check the stop flag and bound their blocking work; one that still runs after the wait is left
    // to end on its own, holding what it uses, rather than hanging the host.
    backgroundJobs.close(shutdownWait);
}

void IntegrationAudioProcessor::_tearDownMessageSide() {
    pumpTimer.stopTimer();
    idleTimer.stopTimer();
    messageBus.reset();
    sentry::close();
    webView.release();
    webViewAlive = false;
}

juce::AudioProcessorEditor* IntegrationAudioProcessor::createEditor() {
    // The wrapper lets exceptions reach the host: an editor that cannot be made is no editor.
    try {
        if (!editorFactory)
            throw std::bad_function_call();
        return editorFactory(*this);
    } catch (const std::exception& e) {
        Log::error(std::string("Failed to create the editor: ") + e.what());
        return nullptr;
    }
}

bool IntegrationAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const {
    return supportsBusLayout(layouts, allowMono);
}

// ---- state chunk -------------------------------------------------------------------------------------

void IntegrationAudioProcessor::getStateInformation(juce::MemoryBlock& destData) {
    if (!stateEnabled)
        return;
    std::lock_guard lock(stateMutex);
    // {"appState":...,"graphState":"..."}, written in place: the page's state may be tens of megabytes.
    static constexpr std::string_view head = "{\"appState\":", middle = ",\"graphState\":";
    const auto& state = appState.text();
    const auto graph = writeStateJson(graphState);
    destData.setSize(head.size() + state.size() + middle.size() + graph.size() + 1);
    auto* out = static_cast<char*>(destData.getData());
    for (const std::string_view piece : { head, std::string_view(state), middle, std::string_view(graph), std::string_view("}") })
        out = std::copy(piece.begin(), piece.end(), out);
}

void IntegrationAudioProcessor::setStateInformation(const void* data, int sizeInBytes) {
    if (!stateEnabled || data == nullptr || sizeInBytes <= 0)
        return;
    const std::string_view text(static_cast<const char*>(data), static_cast<size_t>(sizeInBytes));
    if (text.size() > maxStateChunkBytes) {
        Log::warn("Ignoring a state chunk of " + std::to_string(text.size()) + " bytes, more than the limit of " +
                  std::to_string(maxStateChunkBytes));
        return;
    }
    // Checked before anything is built; the page's state is then kept as text, never as a tree.
    if (stateNestsDeeperThan(text, maxStateNestingDepth) || !canonicalJson::isValid(text)) {
        Log::warn("Ignoring a state chunk that is not JSON or is nested too deeply");
        return;
    }
    std::string_view stateText = text, graphText;
    bool wrapped = false;
    if (canonicalJson::typeName(text) == std::string_view("object")) {
        canonicalJson::MemberReader members(text);
        std::string_view name, value;
        while (members.next(name, value)) {   // the last of a repeated name counts
            if (canonicalJson::sameName(name, "\"appState\"")) {
                stateText = value;
                wrapped = true;
            } else if (canonicalJson::sameName(name, "\"graphState\"")) {
                graphText = value;
            }
        }
    }
    // A chunk that is the page's state as a whole gets wrapped when written back: one level deeper.
    if (!wrapped && stateNestsDeeperThan(text, maxAppStateNestingDepth)) {
        Log::warn("Ignoring a state chunk that is nested too deeply");
        return;
    }
    auto state = canonicalJson::of(stateText);
    auto graph = wrapped && !graphText.empty() && graphText.front() == '"' ? canonicalJson::decodedString(graphText) : std::string();
    auto script = _stateUpdateScript(state);

    std::uint64_t restore = 0;
    {
        std::lock_guard lock(stateMutex);
        appState.replace(std::move(state));
        graphState = std::move(graph);
        if (graphState.empty())
            graphState = initialGraphState;
        if (!graphState.empty())
            restore = ++graphRestores;
    }

    // The page and the event bus belong to the message thread.
    safeCallAsync.callAsyncIfNecessary([this, script = std::move(script)]() mutable { _publishScript(std::move(script)); });
    // A prepared processor plays the restored graph from a new runtime, built here on the host's thread
    // so that the host's next block hears it: a host that renders at once after restoring (an offline
    // export) would finish before a rebuild posted to the message thread ran. One not prepared yet
    // builds it in prepareToPlay.
    if (restore > 0)
        _rebuildForRestore(restore);
}

std::string IntegrationAudioProcessor::getStateString() {
    std::lock_guard lock(stateMutex);
    return appState.text();
}

std::string IntegrationAudioProcessor::getGraphState() {
    std::lock_guard lock(stateMutex);
    return graphState;
}

void IntegrationAudioProcessor::pushState(const std::string& key, const std::string& json) {
    // The member sits two levels below the chunk's top; a deeper value would make a chunk no restore accepts.
    if (stateNestsDeeperThan(json, maxPushedStateNestingDepth))
        throw std::runtime_error(stateNestedTooDeeply);
    if (!canonicalJson::isValid(json))
        return;
    std::lock_guard lock(stateMutex);
    dispatchState(appState.push(key, json));
}

std::string IntegrationAudioProcessor::_stateUpdateScript(std::string_view state) {
    return makeJavascriptCallWithText("__receiveStateUpdate__", state);
}

void IntegrationAudioProcessor::_publishScript(std::string script) const {
    eventBus->dispatch(javascriptEvalRequestedTopic, std::any(std::move(script)));
}

void IntegrationAudioProcessor::dispatchState(const std::string& state) const { _publishScript(_stateUpdateScript(state)); }

void IntegrationAudioProcessor::dispatchCurrentState() {
    std::lock_guard lock(stateMutex);
    dispatchState(appState.text());
}

juce::File IntegrationAudioProcessor::windowsWebViewDirectory() const {
    return pluginDataDirectory.getChildFile("wv").getChildFile(
        juce::File::getSpecialLocation(juce::File::hostApplicationPath).getFileName());
}

// ---- web view lifetime ---------------------------------------------------------------------------------

// Evaluates published scripts in the page. It leaves the topic the first time it is called while no web
// view is alive, and only then does a new view subscribe another: one handler serves the live view, so
// each script runs once however often the view was made anew.
class IntegrationAudioProcessor::ScriptHandler {
public:
    explicit ScriptHandler(IntegrationAudioProcessor& owner) : owner(owner) {}

    EventBus::ObserverStatus operator()(const std::any& payload) const {
        if (!owner.webView.alive()) {
            owner.scriptHandlerSubscribed = false;
            return EventBus::ObserverStatus::Unsubscribe;
        }
        owner.webView.evaluateJavascript(std::any_cast<const std::string&>(payload));
        return EventBus::ObserverStatus::Keep;
    }

private:
    IntegrationAudioProcessor& owner;
};

void IntegrationAudioProcessor::createWebViewIfNeeded() {
    if (webView.alive())
        return;
    webView.create();
    webViewAlive = true;
    if (!scriptHandlerSubscribed) {
        eventBus->subscribe(javascriptEvalRequestedTopic, ScriptHandler(*this));
        scriptHandlerSubscribed = true;
    }
    lastActive = std::chrono::system_clock::now();
    idleTimer.startTimerHz(idleCheckHz);
}

void IntegrationAudioProcessor::destroyWebView() {
    webView.destroy();
}

void IntegrationAudioProcessor::_onWebViewReady(choc::ui::WebView& view) {
    bindings::bindSharedMethods(view, *this);
    if (webViewBinder)
        webViewBinder(view, *this);
    if (!trackName.empty() || trackColour.getAlpha() != 0)
        dispatchTrackInfo();
}

std::function<void()> IntegrationAudioProcessor::listenToWebViewReady(std::function<void(choc::ui::WebView&)>&& callback) {
    return webView.listenToWebViewReady(std::move(callback));
}

std::function<void()> IntegrationAudioProcessor::listenToWebViewDestroyed(std::function<void()>&& callback) {
    return webView.listenToWebViewDestroyed(std::move(callback));
}

std::function<void()> IntegrationAudioProcessor::listenToWebViewHandleAvailable(std::function<void(void*)>&& callback) {
    return webView.listenToViewHandleAvailable(std::move(callback));
}

std::function<void()> IntegrationAudioProcessor::listenToCredentialsUpdated(std::function<void(std::string)>&& callback) {
    return credentialsSignal.connect(std::move(callback));
}

void IntegrationAudioProcessor::credentialsUpdated(const std::string& credentials) {
    credentialsSignal.emit(credentials);
}

SafeWebViewCallback IntegrationAudioProcessor::makeSafeWebViewCallback(std::function<void(choc::value::Value, std::string)>&& reply) {
    return webView.makeSafeWebViewCallback(std::move(reply));
}

void IntegrationAudioProcessor::dispatchTrackInfo() const {
    Log::debug("Dispatching track info to UI: " + trackName);
    const auto json = writeStateJson({ { "name", trackName }, { "colour", trackColour.toDisplayString(true).toStdString() } });
    eventBus->dispatch(javascriptEvalRequestedTopic,
                       std::any(makeJavascriptCall("__receiveTrackProperties__", toTemplateLiteral(json))));
}

void IntegrationAudioProcessor::updateTrackProperties(const TrackProperties& properties) {
    auto name = properties.name.toStdString();
    const auto colour = properties.colour;
    safeCallAsync.callAsyncIfNecessary([this, name = std::move(name), colour] {
        trackName = name;
        trackColour = colour;
        dispatchTrackInfo();
    });
}

void IntegrationAudioProcessor::checkWebViewIdle() {
    checkWebViewIdleAt(std::chrono::system_clock::now());
}

void IntegrationAudioProcessor::checkWebViewIdleAt(std::chrono::system_clock::time_point now) {
    if (!webView.alive())
        return;
    const bool idle = now - lastActive > webViewIdleTimeout;

    if (auto* editor = dynamic_cast<IntegrationAudioProcessorEditor*>(getActiveEditor())) {
        const bool showing = editor->isShowing();
        if (idle && showing) {
            Log::info("recreating webview after return from idle");
            destroyWebView();
            createWebViewIfNeeded();
            lastActive = now;
        } else if (showing) {
            lastActive = now;
        }
        return;
    }

    if (idle) {
        Log::info("Destroying webview after timeout");
        destroyWebView();
    }
}

void IntegrationAudioProcessor::_pump() {
    pumpOutgoingEvents();
    handleMessageBus();
}

void IntegrationAudioProcessor::handleMessageBus() {
    if (!messageBus)
        return;
    messageBus->iterateAndHandleMessages([this](const std::any& message) {
        const auto* toast = std::any_cast<ToastMessage>(&message);
        if (toast == nullptr)
            return false;
        const auto arguments = toTemplateLiteral(toast->text) + ", " + (toast->level == 2 ? "true" : "false");
        webView.evaluateJavascript(makeJavascriptCall("__receiveUserFacingMessage__", arguments));
        return true;
    });
}

// ---- background work -----------------------------------------------------------------------------------

void IntegrationAudioProcessor::runOnBackgroundThread(std::function<void()>&& job) {
    backgroundJobs.add(std::move(job));
}

std::shared_ptr<const std::atomic<bool>> IntegrationAudioProcessor::stopFlag() const {
    auto line = backgroundJobs.lifeline();
    const auto* flag = &line->stop();
    return { std::move(line), flag };
}

void IntegrationAudioProcessor::clearUserAudioCache() {
    const auto folder = getUserAudioDirectory();
    const auto trash = folder.getChildFile("to-delete");
    trash.createDirectory();
    for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, "*"))
        file.moveFileTo(trash.getChildFile(file.getFileName()));

    runOnBackgroundThread([] {
        const auto pending = getUserAudioDirectory().getChildFile("to-delete");
        pending.createDirectory();
        pending.deleteRecursively(false);
    });
}

} // namespace brisel
