#pragma once
// URLs as the log may show them. A URL can carry a user name and password ("https://user:pw@host/") and
// tokens in its query or fragment ("?token=..."): everything the plug-in and its updater log about a URL
// goes through url_for_log, so none of them reaches the log file or standard error.

#include <string>
#include <string_view>

namespace service_core {

// The URL without its user information ("user:password@" of the authority), its query and its fragment;
// scheme, host, port and path are kept. Any text is accepted: one that is no URL loses only what
// follows a '?' or '#'.
std::string url_for_log(std::string_view url);

} // namespace service_core
