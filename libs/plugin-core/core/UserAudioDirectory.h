#pragma once
// The folder "user-audio" in the temporary folder: the page's audio files, captures and renders.

#include <juce_core/juce_core.h>

namespace brisel {

// Replaces a plain file of that name by the folder, creating it when missing (failures are not reported).
juce::File getUserAudioDirectory();

} // namespace brisel
