#pragma once
// JSON text to and from dynamic values. Objects are written as their members only (the type name is not
// part of JSON), void as null. Parsed integers become 64-bit integers, other numbers 64-bit floats.

#include "Value.h"

namespace choc::json {

class ParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string toString(const value::Value& value);
std::string getEscapedQuotedString(std::string_view text);
// Nesting deeper than this is refused: page text nested tens of thousands deep would exhaust the stack.
inline constexpr int maxNestingDepth = 1000;
// Whether arrays and objects (outside strings) nest deeper than `limit`, found without parsing.
bool nestsDeeperThan(std::string_view text, int limit);

value::Value parse(std::string_view text);   // throws ParseError

} // namespace choc::json
