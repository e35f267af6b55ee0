#pragma once
// Shows a file to the user in their file manager: through the desktop's file-manager interface
// (org.freedesktop.FileManager1.ShowItems, which selects the file) when one answers on the session bus,
// otherwise by opening the containing folder with xdg-open. Both are started without a shell and
// without waiting for them.

#include <juce_core/juce_core.h>

namespace brisel {

// False when neither could be started.
bool revealInFileManager(const juce::File& file);

// file://... with every byte but unreserved ones and "/" percent-encoded.
std::string fileUri(const juce::File& file);

} // namespace brisel
