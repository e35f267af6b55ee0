#include "UserAudioDirectory.h"

namespace brisel {

juce::File getUserAudioDirectory() {
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("user-audio");
    if (folder.existsAsFile())
        folder.deleteFile();
    if (!folder.isDirectory())
        folder.createDirectory();
    return folder;
}

} // namespace brisel
