#pragma once
// How page functions read their positional arguments.

#include <choc/value/Value.h>

#include <functional>
#include <string>

namespace brisel::bindings {

using Reply = std::function<void(choc::value::Value, std::string)>;

inline constexpr const char* invalidArguments = "Invalid arguments";

// The number of arguments: 0 when the arguments are not an array.
inline size_t argumentCount(const choc::value::ValueView& args) {
    return args.isArray() ? args.size() : 0;
}

// A string argument's text; any other value (or a missing one) gives the empty text.
inline std::string lenientText(const choc::value::ValueView& args, size_t index) {
    if (index >= argumentCount(args) || !args[index].isString())
        return {};
    return std::string(args[index].getString());
}

inline bool isStringArgument(const choc::value::ValueView& args, size_t index) {
    return index < argumentCount(args) && args[index].isString();
}

// Exactly count arguments, all strings.
inline bool areStringArguments(const choc::value::ValueView& args, size_t count) {
    if (argumentCount(args) != count)
        return false;
    for (size_t i = 0; i < count; ++i)
        if (!args[i].isString())
            return false;
    return true;
}

} // namespace brisel::bindings
