#pragma once
// The folder "user-audio" where the page's audio files, captures and renders go. It is private to the
// user (mode 0700, under $XDG_RUNTIME_DIR, else the user's cache folder) rather than in the shared
// temporary folder, where other users could read or plant files.

#include <juce_core/juce_core.h>

namespace brisel {

// Replaces a plain file of that name by the folder, creating it when missing (failures are not reported).
juce::File getUserAudioDirectory();

} // namespace brisel
