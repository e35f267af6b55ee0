#pragma once
// The page side of the view's bound native functions: the script that defines one on `window`, and the
// script that answers one call by settling the promise it returned. A call travels to the native side as
// the JSON text {"id", "fn", "params"} through the script message handler "external"; big integers
// (BigInt) in its arguments are written as decimal text, since JSON has no form for them.

#include "../value/Value.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace choc::ui {

std::string makeBindingScript(std::string_view functionName);

// Resolves the call's promise with the result as JSON when `error` is empty, else rejects it with the
// error text; either way the pending entry is deleted.
std::string makeReplyScript(std::int64_t callId, const value::Value& result, std::string_view error);

} // namespace choc::ui
