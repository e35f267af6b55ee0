#pragma once
// Opens a web address in the user's default browser: xdg-open started directly with the address as one
// argument of its own, never through a shell, so no text of the page is ever run as a command. The
// launcher is reaped when it ends.

#include <string_view>

namespace choc::ui::helper {

bool isWebAddress(std::string_view uri);          // http or https
bool openInDefaultBrowser(std::string_view uri);  // false for other addresses or when xdg-open cannot start

} // namespace choc::ui::helper
