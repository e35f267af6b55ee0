#pragma once
// SIGINT and SIGTERM ask a running render to stop instead of ending the process at once, so that the
// render removes its temporary file and leaves the target as it was. The process then ends by the
// signal that asked, as an uncaught one would have ended it. A second signal ends it at once.

#include <atomic>

namespace brisel::host {

// Installs the handlers; call once, before the work starts.
void stopOnInterruption();

// True once SIGINT or SIGTERM arrived.
const std::atomic<bool>& stopRequested();

// Ends the process by the signal that set stopRequested(); call only when it is set.
[[noreturn]] void finishInterruption();

} // namespace brisel::host
