#include "CanonicalJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace brisel::canonicalJson {

namespace {

using Json = nlohmann::json;

// Accepts every event: only the parser's verdict on the text counts, and nothing is kept.
struct Checker final : nlohmann::json_sax<Json> {
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

std::string dumped(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipSpace(std::string_view text, size_t at) {
    while (at < text.size() && isSpace(text[at]))
        ++at;
    return at;
}

// From the opening quote to just past the closing one.
size_t stringEnd(std::string_view text, size_t at) {
    for (++at; at < text.size() && text[at] != '"'; ++at)
        if (text[at] == '\\')
            ++at;
    return at + 1;
}

// Just past the value that starts at `at` (no white space before it).
size_t valueEnd(std::string_view text, size_t at) {
    const char first = text[at];
    if (first == '"')
        return stringEnd(text, at);
    if (first != '{' && first != '[') {
        while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' && !isSpace(text[at]))
            ++at;
        return at;
    }
    int depth = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '"')
            at = stringEnd(text, at) - 1;
        else if (c == '{' || c == '[')
            ++depth;
        else if ((c == '}' || c == ']') && --depth == 0)
            return at + 1;
    }
    return at;
}

class Writer {
public:
    Writer(std::string_view text, std::string& out) : text(text), out(out) {}

    void value() {
        at = skipSpace(text, at);
        switch (text[at]) {
        case '{': object(); break;
        case '[': array(); break;
        case '"': string(); break;
        case 't': out += "true"; at += 4; break;
        case 'f': out += "false"; at += 5; break;
        case 'n': out += "null"; at += 4; break;
        default: number(); break;
        }
    }

private:
    void string() {
        const auto end = stringEnd(text, at);
        const auto token = text.substr(at, end - at);
        at = end;
        // Without an escape the text is written as it stands: valid JSON holds no raw control character.
        if (token.find('\\') == std::string_view::npos)
            out += token;
        else
            out += dumped(Json::parse(token));
    }

    void number() {
        const auto end = valueEnd(text, at);
        const auto token = text.substr(at, end - at);
        at = end;
        // An integer of up to 18 digits is read and written back unchanged, except "-0"; any other number
        // is written as the library reads it (wider integers may become floating point).
        const bool digitsOnly = token.find_first_of(".eE") == std::string_view::npos;
        const auto digits = token.size() - (token[0] == '-' ? 1 : 0);
        if (digitsOnly && digits <= 18 && token != "-0")
            out += token;
        else
            out += dumped(Json::parse(token));
    }

    void array() {
        out += '[';
        at = skipSpace(text, at + 1);
        if (text[at] == ']') {
            ++at;
            out += ']';
            return;
        }
        for (;;) {
            value();
            at = skipSpace(text, at);
            if (text[at++] == ']')
                break;
            out += ',';
        }
        out += ']';
    }

    // Member offsets relative to the object's start in the output; an object's own output stays far
    // below 4 GiB, since state texts are bounded well below that.
    struct Entry {
        std::uint32_t start, nameEnd, end;
    };

    std::string_view nameOf(size_t base, const Entry& e) const {
        return std::string_view(out).substr(base + e.start, e.nameEnd - e.start);
    }

    void object() {
        out += '{';
        const size_t base = out.size();
        at = skipSpace(text, at + 1);
        if (text[at] == '}') {
            ++at;
            out += '}';
            return;
        }
        std::vector<Entry> entries;
        bool ordered = true;
        for (;;) {
            at = skipSpace(text, at);
            const size_t start = out.size();
            string();
            const size_t nameEnd = out.size();
            at = skipSpace(text, at) + 1;   // the colon
            out += ':';
            value();
            if (out.size() - base > UINT32_MAX)
                throw std::length_error("JSON object too large");
            entries.push_back({ static_cast<std::uint32_t>(start - base), static_cast<std::uint32_t>(nameEnd - base),
                                static_cast<std::uint32_t>(out.size() - base) });
            if (ordered && entries.size() > 1 &&
                !nameBefore(nameOf(base, entries[entries.size() - 2]), nameOf(base, entries.back())))
                ordered = false;
            at = skipSpace(text, at);
            if (text[at++] == '}')
                break;
            out += ',';
        }
        if (!ordered)
            reorder(base, entries);
        out += '}';
    }

    // Sorted by name, the last of equal names kept: as the library's map holds them.
    void reorder(size_t base, std::vector<Entry>& entries) {
        const std::string members(out, base);
        const auto name = [&members](const Entry& e) { return std::string_view(members).substr(e.start, e.nameEnd - e.start); };
        std::stable_sort(entries.begin(), entries.end(),
                         [&name](const Entry& a, const Entry& b) { return nameBefore(name(a), name(b)); });
        out.resize(base);
        bool first = true;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i + 1 < entries.size() && sameName(name(entries[i]), name(entries[i + 1])))
                continue;
            if (!first)
                out += ',';
            first = false;
            out.append(members, entries[i].start, entries[i].end - entries[i].start);
        }
    }

    std::string_view text;
    size_t at = 0;
    std::string& out;
};

// The bytes a name token stands for: its inner text when it holds no escape.
std::string_view plainName(std::string_view token) { return token.substr(1, token.size() - 2); }
bool hasEscape(std::string_view token) { return token.find('\\') != std::string_view::npos; }

} // namespace

bool isValid(std::string_view text) {
    Checker checker;
    return Json::sax_parse(text.begin(), text.end(), &checker, nlohmann::detail::input_format_t::json, true, false);
}

std::string of(std::string_view validText) {
    std::string out;
    out.reserve(validText.size());
    Writer(validText, out).value();
    return out;
}

const char* typeName(std::string_view validText) {
    const auto at = skipSpace(validText, 0);
    switch (validText[at]) {
    case '{': return "object";
    case '[': return "array";
    case '"': return "string";
    case 't':
    case 'f': return "boolean";
    case 'n': return "null";
    default: return "number";
    }
}

std::string writtenName(std::string_view name) { return dumped(Json(std::string(name))); }

std::string decodedString(std::string_view token) {
    if (!hasEscape(token))
        return std::string(plainName(token));
    return Json::parse(token).get<std::string>();
}

bool nameBefore(std::string_view a, std::string_view b) {
    if (!hasEscape(a) && !hasEscape(b))
        return plainName(a) < plainName(b);
    return decodedString(a) < decodedString(b);
}

bool sameName(std::string_view a, std::string_view b) {
    if (!hasEscape(a) && !hasEscape(b))
        return a == b;
    return decodedString(a) == decodedString(b);
}

MemberReader::MemberReader(std::string_view validObject) : text(validObject), at(skipSpace(validObject, 0) + 1) {}

bool MemberReader::next(std::string_view& name, std::string_view& value) {
    at = skipSpace(text, at);
    if (at >= text.size() || text[at] == '}')
        return false;
    if (text[at] == ',')
        at = skipSpace(text, at + 1);
    const auto nameEnd = stringEnd(text, at);
    name = text.substr(at, nameEnd - at);
    const auto valueStart = skipSpace(text, skipSpace(text, nameEnd) + 1);
    const auto end = valueEnd(text, valueStart);
    value = text.substr(valueStart, end - valueStart);
    at = end;
    return true;
}

} // namespace brisel::canonicalJson
