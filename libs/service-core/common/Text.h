#pragma once
// Small text helpers for reading tool outputs.

#include <string_view>
#include <vector>

namespace service_core {

// Without white space (space, tab, line feed, vertical tab, form feed, carriage return) at both ends.
std::string_view trim(std::string_view text);

// Lines end at a line feed, without one carriage return right before it; a last line without a line feed
// counts, the empty piece after a final line feed does not, and an empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

} // namespace service_core
