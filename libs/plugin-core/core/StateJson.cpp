#include "StateJson.h"

#include <choc/value/Json.h>

namespace brisel {

std::optional<nlohmann::json> parseStateJson(std::string_view text, int maxDepth) {
    // Writing JSON recurses once per level, so depth is bounded before anything is kept.
    if (stateNestsDeeperThan(text, maxDepth))
        return std::nullopt;
    auto parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

bool stateNestsDeeperThan(std::string_view text, int maxDepth) {
    return choc::json::nestsDeeperThan(text, maxDepth);
}

std::string writeStateJson(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace brisel
