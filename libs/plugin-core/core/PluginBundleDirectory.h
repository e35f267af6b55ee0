#pragma once
// The plug-in's own bundle folder ("<name>.vst3"), where its page and bundled assets lie.

#include <juce_core/juce_core.h>

namespace brisel {

// Inside a Linux bundle the plug-in file is Contents/x86_64-linux/<name>.so.
juce::File getPluginBundleDirectory();

} // namespace brisel
