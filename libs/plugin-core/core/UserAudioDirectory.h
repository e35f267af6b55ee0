#pragma once
// The folder where the page's audio files, captures and renders go: "Brisel/user-audio" in the user's
// cache folder ($XDG_CACHE_HOME, default ~/.cache), on disk because captures can be large (not in the
// small memory-backed $XDG_RUNTIME_DIR), and private to the user (mode 0700) rather than in the shared
// temporary folder, where other users could read or plant files.

#include <juce_core/juce_core.h>

#include <filesystem>
#include <string>

namespace brisel {

// Replaces a plain file of that name by the folder, creating it when missing (failures are not reported).
juce::File getUserAudioDirectory();

// A new file in that folder, named by a random UUID in dashed lower-case text plus the extension (which
// includes its dot, e.g. ".wav"). A file already of that name is deleted; the new one is not created.
juce::File makeUserAudioFilePath(const std::string& extension);

// The path of a new capture file: makeUserAudioFilePath(".wav"). The processor's capture-path provider.
std::filesystem::path capturePathProvider();

} // namespace brisel
