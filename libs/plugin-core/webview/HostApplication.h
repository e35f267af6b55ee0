#pragma once
// Which application hosts the plug-in. Linux hosts have no application bundle with a version record:
// the host is the executable of the process, and its version is the one a host publishes in that
// executable's name ("ardour-7.3.0~ds0" is Ardour 7.3.0~ds0).

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace brisel {

// The executable of the process that hosts the plug-in; nothing when it cannot be found.
std::optional<juce::File> findHostApplicationPath();

// The executable's name, then a space and the version its name carries after the last "-" that a digit
// follows: "ardour-7.3.0~ds0" gives "ardour 7.3.0~ds0", "reaper" gives "reaper".
std::string hostApplicationName(const juce::File& executable);

} // namespace brisel
