#pragma once
// JSON text in the form nlohmann-json's compact dump gives its value (members sorted by name, the last of
// a repeated name kept, no white space, numbers and strings as the library writes them, non-ASCII as
// UTF-8), made from text without building the library's tree: a tree costs tens of times its text, so a
// large state chunk would exhaust a host's memory. Writing costs the output, plus for each object on the
// way an index of 12 bytes a member and, when its members are out of order, a copy of its text.

#include <string>
#include <string_view>

namespace brisel::canonicalJson {

// Strict JSON (one value spanning the text, UTF-8 only), checked with the parser's SAX interface so that
// nothing is built. The nesting depth is bounded before (stateNestsDeeperThan): the writer recurses.
bool isValid(std::string_view text);

// The canonical form of a valid text.
std::string of(std::string_view validText);

// The type name nlohmann-json gives the value of a valid text: "object", "array", "number", ...
const char* typeName(std::string_view validText);

// A name of an object as the canonical form writes it: quoted, escaped.
std::string writtenName(std::string_view name);
// The decoded text of a string token of a valid text (quoted, possibly escaped).
std::string decodedString(std::string_view token);

// Walks the members of an object of a valid text in their order, without copying them.
class MemberReader {
public:
    explicit MemberReader(std::string_view validObject);
    // The next member's name token (quoted) and value text; false after the last.
    bool next(std::string_view& name, std::string_view& value);

private:
    std::string_view text;
    size_t at = 0;
};

// True when name token a sorts before name token b by their decoded bytes, as the library's map does.
bool nameBefore(std::string_view a, std::string_view b);
bool sameName(std::string_view a, std::string_view b);

} // namespace brisel::canonicalJson
