// The analyzer edition: "Brisel Pellix Listener".

#include "InitialGraph.h"

#include <plugin-core/core/EntryGuard.h>
#include <plugin-core/core/IntegrationAudioProcessor.h>
#include <plugin-core/core/PluginDataDirectory.h>
#include <plugin-core/webview/IntegrationAudioProcessorEditor.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() {
    using namespace brisel;
    return createProcessorOrInert(
        [] {
            auto eventBus = std::make_shared<EventBus>();

            IntegrationAudioProcessor::Configuration configuration;
            configuration.eventBus = eventBus;
            configuration.stateEnabled = true;
            configuration.pluginDataDirectory = pluginDataDirectoryFor("Pellix Listener");
            configuration.name = "Brisel Plugin Pellix Listener";
            configuration.version = "0.0.2";
            configuration.editorFactory = makeEditorFactory({ .eventBus = eventBus,
                                                              .resizable = false,
                                                              .fillParent = false,
                                                              .sizeLimits = IntegrationAudioProcessorEditor::SizeLimits { 400, 400, 400, 400 },
                                                              .keepWebViewOnClose = false });
            // What the page renders, so that a new instance plays before any editor was opened.
            configuration.initialGraphState = std::string(brisel::initialGraphState);
            configuration.allowMono = true;
            auto processor = std::make_unique<IntegrationAudioProcessor>(std::move(configuration));
            processor->editorBounds = { 0, 0, 400, 400 };
            return processor;
        },
        true);
}
