#pragma once
// The readable (diagnostic) form of records in log texts: `Name { field: value, other: "text" }`, texts
// in double quotes with escapes, absent values as None and present ones as Some(value).

#include <string>
#include <string_view>

namespace service_core {

std::string debug_quoted(std::string_view text);   // "a\"b\n" style; bytes that are not UTF-8 as \x..

class DebugStruct {
public:
    explicit DebugStruct(std::string_view name);
    DebugStruct& field(std::string_view name, std::string_view rendered_value);
    std::string finish() const;   // a record without fields is its name alone

private:
    std::string text;
    bool has_fields = false;
};

} // namespace service_core
