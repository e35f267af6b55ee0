#pragma once
// Tool outputs, file names and answers are bytes; the library takes them as text only when they are
// valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).

#include "Error.h"

#include <string_view>

namespace service_core {

bool is_valid_utf8(std::string_view bytes);

// Length of the valid sequence that starts at byte `at`, or 0 when none starts there.
size_t utf8_sequence_length(std::string_view bytes, size_t at);

// Fails with "invalid utf-8 sequence at byte N" naming the first offending byte.
Expected<void> check_utf8(std::string_view bytes);

} // namespace service_core
