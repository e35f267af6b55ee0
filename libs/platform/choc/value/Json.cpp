#include "Json.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

namespace choc::json {

namespace {

void write(std::string& out, const value::Value& v) {
    using value::Type;
    switch (v.getType()) {
        case Type::void_: out += "null"; return;
        case Type::boolean: out += v.getBool() ? "true" : "false"; return;
        case Type::int32:
        case Type::int64: out += std::to_string(v.getInt64()); return;
        case Type::float32:
        case Type::float64: {
            const double number = v.getFloat64();
            if (!std::isfinite(number)) {
                out += "null";   // JSON has no NaN or infinity
                return;
            }
            char buffer[32];
            std::snprintf(buffer, sizeof(buffer), "%.17g", number);
            out += buffer;
            return;
        }
        case Type::string: out += getEscapedQuotedString(v.getString()); return;
        case Type::array:
            out += '[';
            for (size_t i = 0; i < v.size(); ++i) {
                if (i)
                    out += ',';
                write(out, v[i]);
            }
            out += ']';
            return;
        case Type::object:
            out += '{';
            for (size_t i = 0; i < v.size(); ++i) {
                const auto& [name, member] = v.getObjectMemberAt(i);
                if (i)
                    out += ',';
                out += getEscapedQuotedString(name);
                out += ':';
                write(out, member);
            }
            out += '}';
            return;
    }
}


value::Value fromJson(const nlohmann::ordered_json& j) {
    switch (j.type()) {
        case nlohmann::json::value_t::null: return {};
        case nlohmann::json::value_t::boolean: return value::Value(j.get<bool>());
        case nlohmann::json::value_t::number_integer: return value::Value(j.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned: {
            const auto u = j.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(INT64_MAX))
                return value::Value(static_cast<std::int64_t>(u));
            return value::Value(static_cast<double>(u));
        }
        case nlohmann::json::value_t::number_float: return value::Value(j.get<double>());
        case nlohmann::json::value_t::string: return value::Value(j.get<std::string>());
        case nlohmann::json::value_t::array: {
            auto array = value::createEmptyArray();
            for (const auto& element : j)
                array.addArrayElement(fromJson(element));
            return array;
        }
        case nlohmann::json::value_t::object: {
            auto object = value::createObject("");
            for (const auto& [name, member] : j.items())
                object.setMember(name, fromJson(member));
            return object;
        }
        default: throw ParseError("Unsupported JSON value");
    }
}

} // namespace

bool nestsDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

std::string toString(const value::Value& v) {
    std::string out;
    write(out, v);
    return out;
}

std::string getEscapedQuotedString(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof(buffer), "\\u%04x", c);
                    out += buffer;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

value::Value parse(std::string_view text) {
    // Keeps member order as written: page objects are read back in the order the page sent them.
    if (nestsDeeperThan(text, maxNestingDepth))
        throw ParseError("JSON nested deeper than " + std::to_string(maxNestingDepth) + " levels");
    nlohmann::ordered_json parsed;
    try {
        parsed = nlohmann::ordered_json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        throw ParseError(e.what());
    }
    return fromJson(parsed);
}

} // namespace choc::json
