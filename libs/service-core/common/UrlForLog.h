#pragma once
// URLs as the log may show them. A URL can carry a user name and password ("https://user:pw@host/") and
// tokens in its query or fragment ("?token=..."): everything the plug-in and its updater log about a URL
// goes through url_for_log, so none of them reaches the log file or standard error.

#include <string>
#include <string_view>

namespace service_core {

// A URL that requests can go to is shown as its destination: read by the parser that sends them, so the
// host shown is the one a request reaches (an '@' in the query or fragment names no host), and written
// without user information, query and fragment. Any other text (a file URL, a path, a URL that no
// request could be sent to) loses what follows a '?' or '#', and an authority that holds an '@' is left
// out whole: no request goes anywhere, so no host is named.
std::string url_for_log(std::string_view url);

} // namespace service_core
