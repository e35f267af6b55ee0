// The instrument edition: "Brisel Pellix".

#include <plugin-core/core/AuthStorageInfo.h>
#include "InitialGraph.h"

#include <plugin-core/core/EntryGuard.h>
#include <plugin-core/core/IntegrationAudioProcessor.h>
#include <plugin-core/core/LegacyAuthMigration.h>
#include <plugin-core/core/PluginBundleDirectory.h>
#include <plugin-core/core/PluginDataDirectory.h>
#include <plugin-core/updater/PellixIntegrationAudioProcessor.h>
#include <plugin-core/webview/IntegrationAudioProcessorEditor.h>

namespace brisel {

// The instrument's login-storage names.
static const AuthStorageInfo authStorageInfo { "Pellix", "pellix" };

} // namespace brisel

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() {
    using namespace brisel;
    return createProcessorOrInert(
        [] {
            auto eventBus = std::make_shared<EventBus>();

            IntegrationAudioProcessor::Configuration configuration;
            configuration.eventBus = eventBus;
            configuration.stateEnabled = true;
            configuration.pluginDataDirectory = pluginDataDirectoryFor(authStorageInfo.folderName);
            configuration.name = "Brisel Plugin Pellix";
            configuration.version = "0.4.0";
            // Each opening moves a login that an earlier release kept in the keychain into the token file. The
            // editor comes first: it starts its web view's helper, which loads while the keychain answers (a
            // D-Bus round trip, or an attempt to start a bus where none runs). The page asks for the login
            // only later, on this thread, so it always finds the token file migrated.
            configuration.editorFactory = makeEditorFactory({ .eventBus = eventBus,
                                                              .resizable = false,
                                                              .fillParent = false,
                                                              .sizeLimits = IntegrationAudioProcessorEditor::SizeLimits { 420, 700, 2000, 1280 },
                                                              .keepWebViewOnClose = false },
                                                            [] { migrateLegacyAuthIfNeeded(authStorageInfo); });
            // What the page renders, so that a new instance plays before any editor was opened.
            configuration.initialGraphState = std::string(brisel::initialGraphState);
            configuration.allowMono = false;
            configuration.soundsDirectory = getPluginBundleDirectory().getChildFile("Contents/Resources/Sounds");

            updater::UpdaterConfig updaterConfig;
            updaterConfig.current_version = "0.4.0";
            updaterConfig.api_env = 0;   // production
            updaterConfig.app_name = "Brisel Plugin Pellix";
            updaterConfig.installer_dir =
                configuration.pluginDataDirectory.getChildFile("installer").getFullPathName().toStdString();
            return std::make_unique<PellixIntegrationAudioProcessor>(std::move(configuration), std::move(updaterConfig));
        },
        false);
}
