#pragma once
// Where an edition keeps its files: the user's data folder, then "Brisel", then the edition's folder name.
// Only computed here; the code that writes into it creates it.

#include <juce_core/juce_core.h>

#include <string>

namespace brisel {

// Linux: $XDG_DATA_HOME (default ~/.local/share); macOS: ~/Library/Application Support.
juce::File pluginDataDirectoryFor(const std::string& folderName);

} // namespace brisel
