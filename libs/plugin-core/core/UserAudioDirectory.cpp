#include "UserAudioDirectory.h"

#include <sys/stat.h>

namespace brisel {

namespace {

juce::File privateBase() {
    const auto cache = juce::SystemStats::getEnvironmentVariable("XDG_CACHE_HOME", {});
    const auto cacheFolder = juce::File::isAbsolutePath(cache)
                                 ? juce::File(cache)
                                 : juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".cache");
    return cacheFolder.getChildFile("Brisel");
}

void makePrivateFolder(const juce::File& folder) {
    if (!folder.isDirectory())
        folder.createDirectory();
    ::chmod(folder.getFullPathName().toRawUTF8(), 0700);
}

} // namespace

juce::File getUserAudioDirectory() {
    const auto base = privateBase();
    const auto folder = base.getChildFile("user-audio");
    if (folder.existsAsFile())
        folder.deleteFile();
    makePrivateFolder(base);
    makePrivateFolder(folder);
    return folder;
}

juce::File makeUserAudioFilePath(const std::string& extension) {
    const auto file = getUserAudioDirectory().getChildFile(juce::Uuid().toDashedString().toLowerCase() + juce::String(extension));
    file.deleteFile();
    return file;
}

std::filesystem::path capturePathProvider() {
    return std::filesystem::path(makeUserAudioFilePath(".wav").getFullPathName().toStdString());
}

} // namespace brisel
