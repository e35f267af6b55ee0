#include "PluginBundleDirectory.h"

namespace brisel {

juce::File getPluginBundleDirectory() {
    return juce::File::getSpecialLocation(juce::File::currentApplicationFile).getParentDirectory().getParentDirectory().getParentDirectory();
}

} // namespace brisel
