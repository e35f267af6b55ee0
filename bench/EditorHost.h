#pragma once
// Starts `brisel-host editor` on a bundle on the given display, for benchmarks that watch an opened editor
// from outside. Its report goes to `reportFile` (dropped when empty), its errors are dropped.

#include <string>
#include <vector>

#include <sys/types.h>

namespace brisel::bench {

// The editor stays open for `seconds`, with the editor command's further options; throws
// std::runtime_error when the host cannot start.
pid_t startEditorHost(const std::string& display, const std::string& dataHome, const std::string& bundle, double seconds,
                      const std::vector<std::string>& options = {}, const std::string& reportFile = {});

// Waits until the host has ended.
void waitForEditorHost(pid_t host);

} // namespace brisel::bench
