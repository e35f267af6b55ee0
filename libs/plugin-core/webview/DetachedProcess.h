#pragma once
// Starts a desktop program (an opener, a D-Bus call) directly with its arguments, never through a shell,
// so no text from the page is ever read as a command. The caller does not wait: the program is reaped
// on a thread of its own, which then calls `ended` with its exit status (-1 when it died by a signal).
// When the plug-in's library is unloaded first, `ended` is not called.

#include <functional>
#include <string>
#include <vector>

namespace brisel {

// argv[0] is looked up on PATH. False when the program could not be started.
bool startDetached(const std::vector<std::string>& argv, std::function<void(int exitStatus)> ended = {});

} // namespace brisel
