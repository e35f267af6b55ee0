#pragma once
// Opens a web address in the user's default browser. Only http and https addresses are opened, and the
// address is handed to the opener as one argument, never through a shell.

#include <string>

namespace brisel {

bool openInExternalBrowser(const std::string& url);

} // namespace brisel
