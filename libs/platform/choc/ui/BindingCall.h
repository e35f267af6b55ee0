#pragma once
// One call of a bound function as the page posts it: {"id": number, "fn": name, "params": [arguments]}.

#include "../value/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace choc::ui {

struct BindingCall {
    std::int64_t id = 0;
    std::string fn;
    std::optional<value::Value> params;   // the argument array (empty when absent); nullopt when "params" is no array
};

// nullopt for a text that is to be dropped: not a JSON object, or without an integer "id" or a text "fn".
std::optional<BindingCall> parseBindingCall(std::string_view messageText);

} // namespace choc::ui
