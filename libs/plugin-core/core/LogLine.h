#pragma once
// Text from outside (the page) as one line of the log: a newline or another control character in it
// cannot start a line of its own that reads like the plug-in's.

#include <string>
#include <string_view>

namespace brisel {

// Control characters (C0, DEL and, in UTF-8, C1) become escapes: "\n", "\r", "\t" and "\xNN" or "\u00NN".
std::string asOneLogLine(std::string_view text);

} // namespace brisel
