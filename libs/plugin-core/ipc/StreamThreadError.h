#pragma once
// The one line a stream thread leaves when a ZeroMQ error ends it: on standard output, as the stream
// threads have always written it, and in the plug-in's log, since a plug-in's standard output goes
// nowhere on Linux.

#include <string_view>

namespace brisel {

void reportStreamThreadExit(std::string_view prefix, std::string_view error);

} // namespace brisel
