#pragma once
// The audio processor of both editions. It owns everything an instance needs: the host buses, the page's
// state and stored graph instructions, the web view with its timers, and a thread pool for slow work.
//
// Threads: the host may construct, restore state and destroy the processor on a thread of its own while
// JUCE's message thread runs timers (Linux hosts before they attach their run loop). Everything that the
// message thread owns (web view, event bus, timers, track properties) is therefore only touched there:
// host-thread entry points hop over, and destruction tears the message side down on the message thread.

#include "BackgroundJobs.h"
#include "BundledSounds.h"
#include "CaptureReports.h"
#include "EventBus.h"
#include "FactoryProgram.h"
#include "GraphRuntimeAccess.h"
#include "MessageBus.h"
#include "PluginBlockContext.h"
#include "PageState.h"
#include "SecureTokenStore.h"
#include "SerialJobQueue.h"
#include "Timer.h"

#include "../nodes/AudioBufferView.h"
#include "../nodes/Runtime.h"
#include "../ipc/IPCStatusBroadcaster.h"
#include "../ipc/StreamSettings.h"

#include <elem/SingleWriterSingleReaderQueue.h>

#include "../webview/EditorVisibility.h"
#include "../webview/FileDownloader.h"
#include "../webview/SafeCallAsync.h"
#include "../webview/Signal.h"
#include "../webview/WebView.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <list>
#include <optional>
#include <set>
#include <unordered_map>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace brisel {

namespace test {
struct ProcessorProbe;
}

class IntegrationAudioProcessor : public juce::AudioProcessor, public juce::VST3ClientExtensions {
public:
    struct Configuration {
        std::shared_ptr<EventBus> eventBus;
        bool stateEnabled = true;
        juce::File pluginDataDirectory;
        std::string_view name;
        std::string_view version;
        std::function<void(choc::ui::WebView&, IntegrationAudioProcessor&)> webViewBinder;
        std::function<juce::AudioProcessorEditor*(IntegrationAudioProcessor&)> editorFactory;
        // The graph a new instance plays until a page saves another, and a restored chunk without a
        // graph plays too (a project saved before any page stored one).
        std::string initialGraphState;
        bool allowMono = false;
        // A restored chunk larger than this is ignored (logged), like a chunk that is not JSON.
        size_t maxStateChunkBytes = size_t { 64 } << 20;
        // The largest audio file the page loads, and the most samples one load decodes.
        size_t maxDecodedAudioBytes = size_t { 512 } << 20;
        // The sounds every runtime offers its graphs (see BundledSounds); none when it does not exist.
        juce::File soundsDirectory;
        // How long destroying the processor waits for running background jobs before it abandons them.
        std::chrono::milliseconds shutdownWait { 5000 };
    };

    explicit IntegrationAudioProcessor(Configuration&& configuration);
    ~IntegrationAudioProcessor() override;

    // juce::AudioProcessor
    const juce::String getName() const override { return {}; }
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return factoryProgramName; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    void updateTrackProperties(const TrackProperties& properties) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // juce::VST3ClientExtensions: the component also answers IGraphRuntimeAccess.
    std::int32_t queryIAudioProcessor(const Steinberg::TUID iid, void** obj) override;

    // Graph runtime (message thread, except where noted)
    void rebuildElemRuntime();   // also from the host's thread through prepareToPlay
    void elemRuntimeReset();
    std::int32_t elemRuntimeApplyInstructions(const std::string& instructionsJson);   // throws on bad JSON
    void saveGraphSnapshot(const std::string& instructionsJson);
    std::set<std::int32_t> gcElemRuntime();
    // The shared-resource operations may also run on the thread pool.
    void elemRuntimeAddSharedResource(const std::string& name, const AudioBufferView<const float>& view);
    bool elemRuntimeHasSharedResource(const std::string& name);
    void elemRuntimePruneSharedResources();
    std::optional<double> audioResourceDurationSeconds(const std::string& name);
    void pumpOutgoingEvents();

    // Page state
    std::string getStateString();
    // Throws the JSON library's type error, and stateNestedTooDeeply for a value that would make the
    // chunk deeper than a restore accepts.
    void pushState(const std::string& key, const std::string& json);
    void dispatchState(const std::string& state) const;
    void dispatchCurrentState();
    std::string getGraphState();

    // The login token over "info.cache" in the data folder; its loads and stores run as auth jobs.
    SecureTokenStore& authStore() { return tokenStore; }
    // Runs on the thread pool, one auth job at a time in the order queued (any thread).
    void runAuthJob(std::function<void()>&& job) { authJobs.add(std::move(job)); }

    // Starts or joins the download into the options' destination (message thread).
    void downloadToFile(FileDownloader::Options&& options) { fileDownloader.downloadToFile(std::move(options)); }

    juce::File getPluginDataDirectory() const { return pluginDataDirectory; }
    std::shared_ptr<EventBus> getEventBus() const { return eventBus; }
    size_t getMaxDecodedAudioBytes() const { return maxDecodedAudioBytes; }
    juce::File logDirectory() const { return pluginDataDirectory.getChildFile("logs"); }
    juce::File windowsWebViewDirectory() const;

    // Web view lifetime (message thread)
    void createWebViewIfNeeded();
    void destroyWebView();
    bool webViewIsReady() const { return webView.ready(); }
    void* getWebViewHandle() const { return webView.getViewHandle(); }
    void evaluateJavascriptInWebview(std::string_view script) { webView.evaluateJavascript(script); }
    std::function<void()> listenToWebViewReady(std::function<void(choc::ui::WebView&)>&& callback);
    std::function<void()> listenToWebViewDestroyed(std::function<void()>&& callback);
    std::function<void()> listenToWebViewHandleAvailable(std::function<void(void*)>&& callback);
    std::function<void()> listenToCredentialsUpdated(std::function<void(std::string)>&& callback);
    void credentialsUpdated(const std::string& credentials);
    SafeWebViewCallback makeSafeWebViewCallback(std::function<void(choc::value::Value, std::string)>&& reply);
    void enableWebViewMacOSClipboardShortcuts(bool enabled) { webView.enableMacOSClipboardShortcuts(enabled); }

    void dispatchTrackInfo() const;
    void checkWebViewIdle();
    void checkWebViewIdleAt(std::chrono::system_clock::time_point now);   // the idle rule at a given time
    void handleMessageBus();

    // Background work
    void runOnBackgroundThread(std::function<void()>&& job);   // any thread
    // True once the processor is being destroyed: long jobs check it and end early.
    std::shared_ptr<const std::atomic<bool>> stopFlag() const;
    // A job that may outlive the processor (see BackgroundJobs) reaches it only through this.
    std::shared_ptr<BackgroundJobs::Lifeline> lifeline() const { return backgroundJobs.lifeline(); }
    bool callAsync(std::function<void()>&& fn) { return safeCallAsync.callAsync(std::move(fn)); }
    void clearUserAudioCache();

    static constexpr std::chrono::seconds webViewIdleTimeout { 600 };
    static constexpr const char* nonFiniteOutputWarning =
        "The graph made samples that are not finite (NaN or infinity); the host gets silence for them";
    static constexpr const char* stateNestedTooDeeply = "State update is nested too deeply";

    juce::Rectangle<int> editorBounds { 0, 0, 420, 720 };

private:
    friend struct test::ProcessorProbe;   // tests reach the current runtime through it

    class ScriptHandler;
    void _onWebViewReady(choc::ui::WebView& view);
    void _pump();
    void _tearDownMessageSide();
    PluginBlockContext _makeBlockContext(juce::AudioPlayHead* playHead, const juce::MidiBuffer& midi);
    // Runs work with the current runtime (null when there is none) under runtimeMutex, so that the
    // page's edits, the pump's walk and a host thread's rebuild or reset never overlap.
    template <typename Work>
    decltype(auto) _withCurrentRuntime(Work&& work) {
        std::lock_guard lock(runtimeMutex);
        const auto runtime = currentRuntime.lock();
        return work(runtime.get());
    }
    void _rebuildLocked();
    void _rebuildForRestore(std::uint64_t restore);
    void _announceRebuild();
    // The page's "__receiveStateUpdate__" with a state text, and its publication on the script topic.
    static std::string _stateUpdateScript(std::string_view state);
    void _publishScript(std::string script) const;
    void _handOverRuntime(std::shared_ptr<Runtime<float>> runtime);

    // Calls its disconnect callable when destroyed or given another one.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(std::function<void()>&& disconnect);
        ~Subscription();

    private:
        std::function<void()> disconnect;
    };

    bool allowMono;
    bool stateEnabled;
    size_t maxStateChunkBytes;
    size_t maxDecodedAudioBytes;
    PageState appState;
    const std::string initialGraphState;
    std::string graphState;
    std::uint64_t graphRestores = 0;   // restores that brought a stored graph, counted under stateMutex
    std::mutex stateMutex;
    juce::File pluginDataDirectory;
    SecureTokenStore tokenStore;
    std::shared_ptr<MessageBus> messageBus;
    Timer pumpTimer;
    std::function<juce::AudioProcessorEditor*(IntegrationAudioProcessor&)> editorFactory;
    std::shared_ptr<EventBus> eventBus;
    juce::AudioBuffer<float> inputScratch;
    juce::AudioBuffer<float> outputScratch;

    // Status of the stream nodes of every runtime, drained by the pump; declared before the runtimes
    // so that it outlives every node that reports to it.
    IPCStatusBroadcaster ipcStatusBroadcaster;
    // Reports of captures finished by nodes of runtimes that are gone; outlives every node, like the above.
    CaptureReports captureReports;
    const StreamSettings streamSettings = StreamSettings::fromEnvironment();

    // The audio thread's runtime; touched only by processBlock (and destruction).
    std::shared_ptr<Runtime<float>> audioRuntime;
    // Guards the message side of the runtimes: currentRuntime, runtimeList, the writing end of
    // runtimeQueue, refusedRuntime, resourceDurations and bundledSounds, and is held whenever the current
    // runtime is used there (the host may rebuild or reset on a thread of its own while the page edits
    // the graph). Never taken on the audio thread.
    std::mutex runtimeMutex;
    std::weak_ptr<Runtime<float>> currentRuntime;
    double preparedSampleRate = 0.0;
    int preparedBlockSize = 0;
    // The restore whose stored graph the current runtime was built with: a restore's rebuild that an
    // earlier rebuild (a prepare on another thread) already covered is skipped, so each is built once.
    std::uint64_t builtRestore = 0;
    // Keeps every runtime alive until only this list holds it, so the audio thread never frees one.
    std::list<std::shared_ptr<Runtime<float>>> runtimeList;
    elem::SingleWriterSingleReaderQueue<std::shared_ptr<Runtime<float>>> runtimeQueue { 8 };
    // A runtime the full queue refused; pushed again by the pump, so the runtime the page drives is
    // always the one the audio thread plays next.
    std::shared_ptr<Runtime<float>> refusedRuntime;
    std::unordered_map<std::string, double> resourceDurations;
    BundledSounds bundledSounds;
    std::array<MidiEvent, 256> midiEvents {};
    size_t midiEventCount = 0;
    elem::SingleWriterSingleReaderQueue<MidiEvent> midiNoteQueue { 64 };
    WebView webView;
    EditorVisibility editorVisibility;
    std::atomic<bool> webViewAlive { false };   // readable from the host's thread
    bool scriptHandlerSubscribed = false;       // a ScriptHandler is on the event bus's script topic
    std::function<void(choc::ui::WebView&, IntegrationAudioProcessor&)> webViewBinder;
    Subscription webViewReadySubscription;
    Subscription webViewDestroyedSubscription;
    Signal<void(std::string)> credentialsSignal;
    FileDownloader fileDownloader;
    Timer idleTimer;
    std::chrono::system_clock::time_point lastActive;
    SafeCallAsync safeCallAsync;
    std::string trackName;
    juce::Colour trackColour { 0x00000000 };
    std::chrono::milliseconds shutdownWait;
    BackgroundJobs backgroundJobs;
    SerialJobQueue authJobs { [this](std::function<void()>&& job) { runOnBackgroundThread(std::move(job)); } };
    GraphRuntimeAccess graphRuntimeAccess { *this };
};

} // namespace brisel
