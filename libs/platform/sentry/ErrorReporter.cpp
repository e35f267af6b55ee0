/*
 * Fills message events from their parts and discards them: captureEvent() reads nothing and
 * returns false.
 */
#include "ErrorReporter.h"

namespace sentry {

MessageEvent newMessageEvent(Level level, std::string logger, std::string message) {
    return { level, std::move(logger), std::move(message) };
}

bool captureEvent(MessageEvent&&) {
    return false;
}

void close() {}

} // namespace sentry
