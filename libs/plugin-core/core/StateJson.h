#pragma once
// The bounds of the JSON that the processor keeps for the page, and writing it. A text nested deeper
// than writing it back can survive is treated like text that is not JSON.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace brisel {

// The deepest nesting of a chunk the processor writes and restores. The page's state sits one level below
// the chunk's top ("appState"), a member the page pushes two: each is bounded so that the chunk written
// back stays within this depth.
inline constexpr int maxStateNestingDepth = 1000;
inline constexpr int maxAppStateNestingDepth = maxStateNestingDepth - 1;
inline constexpr int maxPushedStateNestingDepth = maxStateNestingDepth - 2;

bool stateNestsDeeperThan(std::string_view text, int maxDepth);
// Compact, non-ASCII as UTF-8. Bytes that are not UTF-8 (a host's track name may carry them) become
// U+FFFD, as in every other reply to the page, so writing never throws.
std::string writeStateJson(const nlohmann::json& value);

} // namespace brisel
