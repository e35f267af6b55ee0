#pragma once
// The rule for the absolute paths that the page names outside its base folders (to copy, drag or show a
// file): only an existing regular file, or a folder where the caller allows one, that the user can read,
// and never anything of the kernel's own file systems (/proc, /sys, /dev), also when a link leads there.

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace brisel::bindings {

enum class LocalEntry { regularFile, regularFileOrFolder };

// The entry's real path when the text names one that the rule allows.
std::optional<juce::File> userReadableLocalPath(const std::string& text, LocalEntry allowed);

} // namespace brisel::bindings
