#include "StateJson.h"

#include <choc/value/Json.h>

namespace brisel {

bool stateNestsDeeperThan(std::string_view text, int maxDepth) {
    return choc::json::nestsDeeperThan(text, maxDepth);
}

std::string writeStateJson(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace brisel
