#pragma once
// Reading and writing the JSON that the processor keeps for the page. Parsing is strict, and refuses
// nesting deeper than writing it back can survive: such text is treated like text that is not JSON.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace brisel {

inline constexpr int maxStateNestingDepth = 1000;

std::optional<nlohmann::json> parseStateJson(std::string_view text);
std::string writeStateJson(const nlohmann::json& value);   // compact, non-ASCII as UTF-8

} // namespace brisel
