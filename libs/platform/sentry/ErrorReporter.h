#pragma once
// The crash and error reporter's interface as the plug-ins call it: a message event captured for each
// error the page reports, and the reporter closed when a processor goes. Nothing in this system
// initialises a reporter, and an uninitialised reporter drops what it is given: this layer keeps the
// calls and sends nothing anywhere.

#include <string>

namespace sentry {

enum class Level : int { debug = -1, info = 0, warning = 1, error = 2, fatal = 3 };

struct MessageEvent {
    Level level = Level::info;
    std::string logger;
    std::string message;
};

MessageEvent newMessageEvent(Level level, std::string logger, std::string message);
// False: the event was dropped (always, as no reporter is initialised).
bool captureEvent(MessageEvent&& event);
void close();

} // namespace sentry
