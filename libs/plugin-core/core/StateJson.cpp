#include "StateJson.h"

#include <choc/value/Json.h>

namespace brisel {

std::optional<nlohmann::json> parseStateJson(std::string_view text) {
    // Writing JSON recurses once per level, so depth is bounded before anything is kept.
    if (choc::json::nestsDeeperThan(text, maxStateNestingDepth))
        return std::nullopt;
    auto parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

std::string writeStateJson(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace brisel
