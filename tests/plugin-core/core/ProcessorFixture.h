#pragma once
// A processor built the way an edition builds it, over a temporary data folder, with the scripts that
// reach its event bus recorded.

#include <plugin-core/core/IntegrationAudioProcessor.h>
#include <plugin-core/core/JavascriptCall.h>

#include <memory>
#include <string>
#include <vector>

namespace brisel::test {

struct ProcessorOptions {
    bool allowMono = false;
    bool stateEnabled = true;
    size_t maxStateChunkBytes = size_t { 64 } << 20;
    std::function<juce::AudioProcessorEditor*(IntegrationAudioProcessor&)> editorFactory;
    std::function<void(choc::ui::WebView&, IntegrationAudioProcessor&)> webViewBinder;
    std::string initialGraphState;
};

inline IntegrationAudioProcessor::Configuration makeConfiguration(const juce::File& dataFolder,
                                                                   std::shared_ptr<EventBus> bus,
                                                                   ProcessorOptions options = {}) {
    IntegrationAudioProcessor::Configuration configuration;
    configuration.eventBus = std::move(bus);
    configuration.stateEnabled = options.stateEnabled;
    configuration.pluginDataDirectory = dataFolder;
    configuration.name = "Brisel Plugin Test";
    configuration.version = "1.2.3";
    configuration.editorFactory = std::move(options.editorFactory);
    configuration.webViewBinder = std::move(options.webViewBinder);
    configuration.allowMono = options.allowMono;
    configuration.maxStateChunkBytes = options.maxStateChunkBytes;
    configuration.initialGraphState = std::move(options.initialGraphState);
    return configuration;
}

// Collects every script published on the bus (as the page would receive it through the handler).
struct ScriptTap {
    std::vector<std::string> scripts;
    explicit ScriptTap(EventBus& bus) {
        bus.subscribe(javascriptEvalRequestedTopic, [this](const std::any& payload) {
            scripts.push_back(std::any_cast<std::string>(payload));
            return EventBus::ObserverStatus::Keep;
        });
    }
};

inline std::string stateScript(const std::string& json) {
    return makeJavascriptCall("__receiveStateUpdate__", toTemplateLiteral(json));
}

// Reaches the processor's current runtime, as the node families do when a runtime is built.
struct ProcessorProbe {
    static void registerNodeType(IntegrationAudioProcessor& processor, const std::string& type,
                                 elem::NodeFactory<float> factory) {
        processor._withCurrentRuntime([&](Runtime<float>* runtime) { runtime->registerNodeType(type, std::move(factory)); });
    }
    static std::vector<std::string> customNodeTypes(IntegrationAudioProcessor& processor) {
        return processor._withCurrentRuntime([](Runtime<float>* runtime) { return runtime->customNodeTypes(); });
    }
};

struct ProcessorFixture {
    juce::TemporaryFile folder;
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();
    ScriptTap tap { *bus };
    std::unique_ptr<IntegrationAudioProcessor> processor;

    explicit ProcessorFixture(ProcessorOptions options = {}) {
        processor = std::make_unique<IntegrationAudioProcessor>(makeConfiguration(folder.getFile(), bus, std::move(options)));
    }
    ~ProcessorFixture() {
        processor.reset();
        folder.getFile().deleteRecursively();
    }

    std::string chunk() {
        juce::MemoryBlock block;
        processor->getStateInformation(block);
        return block.toString().toStdString();
    }
    void restore(const std::string& text) { processor->setStateInformation(text.data(), static_cast<int>(text.size())); }
};

} // namespace brisel::test
