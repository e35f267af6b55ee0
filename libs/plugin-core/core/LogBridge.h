#pragma once
// Carries the records of the updater and service libraries into the plug-in's log. init_logging installs
// the forwarding once per process; each record becomes one line "target: message" at its own level.

#include <cstddef>
#include <string_view>

namespace plugin_rs {

void log_trace(const char* text, std::size_t length);
void log_debug(const char* text, std::size_t length);
void log_info(const char* text, std::size_t length);
void log_warn(const char* text, std::size_t length);
void log_error(const char* text, std::size_t length);

// Throws std::runtime_error "Invalid logging level" or "setting default subscriber failed".
void init_logging(std::string_view level);

} // namespace plugin_rs
