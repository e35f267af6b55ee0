#include "StateJson.h"

namespace brisel {

namespace {

// Writing JSON recurses once per level, so depth is bounded before anything is kept. The scan skips
// strings (and their escapes) and counts the brackets that open arrays and objects.
bool nestsTooDeeply(std::string_view text) {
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
            if (++depth > maxStateNestingDepth)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

} // namespace

std::optional<nlohmann::json> parseStateJson(std::string_view text) {
    if (nestsTooDeeply(text))
        return std::nullopt;
    auto parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

std::string writeStateJson(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

} // namespace brisel
