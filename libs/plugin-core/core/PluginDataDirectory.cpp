#include "PluginDataDirectory.h"

namespace brisel {

namespace {

juce::File userDataFolder() {
#if JUCE_MAC
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("Application Support");
#else
    // The XDG rule: an empty or relative XDG_DATA_HOME is ignored.
    const auto xdg = juce::SystemStats::getEnvironmentVariable("XDG_DATA_HOME", {});
    if (juce::File::isAbsolutePath(xdg))
        return juce::File(xdg);
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".local/share");
#endif
}

} // namespace

juce::File pluginDataDirectoryFor(const std::string& folderName) {
    return userDataFolder().getChildFile("Brisel").getChildFile(juce::String(folderName));
}

} // namespace brisel
