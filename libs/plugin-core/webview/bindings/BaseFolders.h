#pragma once
// The four folders the page's file paths are relative to, chosen by a key text. Folders are computed
// anew on every call (nothing cached); only the user-audio folder is created by asking for it.

#include <juce_core/juce_core.h>

#include <string>

namespace brisel {
class IntegrationAudioProcessor;
}

namespace brisel::bindings {

enum BaseDirectoryId : int {
    UserFilesDirectory = 0,
    PluginDataDirectory = 1,
    UserAudioDirectory = 2,
    DownloadsDirectory = 3,
};

// Exact, case-sensitive key; any other text (the empty one included) gives UserFilesDirectory.
int baseDirectoryIdFor(const std::string& key);

// $XDG_DATA_HOME (default ~/.local/share), then "Brisel", then "Plug-in": the same for both editions.
juce::File userFilesDirectory();
// $XDG_DOWNLOAD_DIR when it names a folder, else the folder that the user's user-dirs.dirs names for
// it, else ~/Downloads when it is a folder, else the home folder.
juce::File downloadsDirectory();
// Ids other than 1, 2 and 3 give the user files folder.
juce::File baseDirectory(int id, const juce::File& pluginDataDirectory);
juce::File baseDirectory(int id, const IntegrationAudioProcessor& processor);

} // namespace brisel::bindings
