#include "BaseFolders.h"

#include "../../core/IntegrationAudioProcessor.h"
#include "../../core/PluginDataDirectory.h"
#include "../../core/UserAudioDirectory.h"
#include "UserDirs.h"

#include <unordered_map>

namespace brisel::bindings {

int baseDirectoryIdFor(const std::string& key) {
    static const std::unordered_map<std::string, int> baseDirectoryIds {
        { "UserFilesDirectory", UserFilesDirectory },
        { "PluginDataDirectory", PluginDataDirectory },
        { "UserAudioDirectory", UserAudioDirectory },
        { "DownloadsDirectory", DownloadsDirectory },
    };
    const auto found = baseDirectoryIds.find(key);
    return found == baseDirectoryIds.end() ? UserFilesDirectory : found->second;
}

juce::File userFilesDirectory() {
    return pluginDataDirectoryFor("Plug-in");
}

juce::File downloadsDirectory() {
    const auto xdg = juce::SystemStats::getEnvironmentVariable("XDG_DOWNLOAD_DIR", {});
    if (juce::File::isAbsolutePath(xdg) && juce::File(xdg).isDirectory())
        return juce::File(xdg);
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    if (const auto named = userDirsEntry("XDG_DOWNLOAD_DIR", home); named && named->isDirectory())
        return *named;
    const auto downloads = home.getChildFile("Downloads");
    return downloads.isDirectory() ? downloads : home;
}

juce::File baseDirectory(int id, const juce::File& pluginDataDirectory) {
    switch (id) {
    case PluginDataDirectory:
        return pluginDataDirectory;
    case UserAudioDirectory:
        return getUserAudioDirectory();
    case DownloadsDirectory:
        return downloadsDirectory();
    default:
        return userFilesDirectory();
    }
}

juce::File baseDirectory(int id, const IntegrationAudioProcessor& processor) {
    return baseDirectory(id, processor.getPluginDataDirectory());
}

} // namespace brisel::bindings
