#pragma once
// URLs as the log may show them. A URL can carry a user name and password ("https://user:pw@host/"):
// everything the plug-in logs about a URL goes through urlForLog, so no password reaches the log file.

#include <string>

namespace brisel {

// The URL without its user information ("user:password@" of the authority); anything else is kept.
std::string urlForLog(const std::string& url);

} // namespace brisel
