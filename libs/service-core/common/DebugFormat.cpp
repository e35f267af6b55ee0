#include "DebugFormat.h"

#include "Utf8.h"

#include <cstdio>

namespace service_core {

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\0': out += "\\0"; continue;
        default: break;
        }
        char escape[8];
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\u{%x}", c);
            out += escape;
        } else if (c >= 0x80) {
            const size_t length = utf8_sequence_length(text, i);
            if (length == 0) {
                std::snprintf(escape, sizeof escape, "\\x%02X", c);
                out += escape;
            } else {
                out.append(text.substr(i, length));
                i += length - 1;
            }
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

DebugStruct::DebugStruct(std::string_view name) : text(name) {}

DebugStruct& DebugStruct::field(std::string_view name, std::string_view rendered_value) {
    text += has_fields ? ", " : " { ";
    text.append(name).append(": ").append(rendered_value);
    has_fields = true;
    return *this;
}

std::string DebugStruct::finish() const { return has_fields ? text + " }" : text; }

} // namespace service_core
