#pragma once
// The page's state ("appState") held as the canonical JSON text of its value (CanonicalJson), never as
// a tree: restoring or updating it costs a few times its text instead of tens of times. What the chunk
// and the page read back is byte for byte the library's compact dump of the same value. Not
// thread-safe: the processor guards it with its state lock.

#include <string>
#include <string_view>

namespace brisel {

class PageState {
public:
    const std::string& text() const { return canonical; }   // "null" until something is stored
    void replace(std::string canonicalText) { canonical = std::move(canonicalText); }

    // Merges a valid JSON value into the member `key` as nlohmann-json's update does (one level: each of
    // the value's members replaces the member's own of that name) and answers the canonical text of
    // {key: value}. Throws the library's own type errors (305, 312) after the same changes it makes: a
    // null state becomes an object, and a missing or null member becomes an empty object.
    std::string push(const std::string& key, std::string_view validValue);

private:
    std::string canonical = "null";
};

} // namespace brisel
