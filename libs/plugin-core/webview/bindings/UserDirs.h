#pragma once
// The user's own names for the well-known folders, as the desktop keeps them in user-dirs.dirs
// ($XDG_CONFIG_HOME, by default ~/.config): a localised desktop calls its Downloads folder otherwise.

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>

namespace brisel::bindings {

// The folder that the file's last valid line for the key names ("$HOME/..." or an absolute path, in
// double quotes, with backslash escapes), or nothing. Whether it exists is the caller's question.
std::optional<juce::File> userDirsEntry(std::string_view key, const juce::File& home);

} // namespace brisel::bindings
