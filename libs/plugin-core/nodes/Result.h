#pragma once
// A value or an error text, never both: what the audio file helpers answer instead of throwing, so a
// caller on a worker thread can hand the text straight to the page.

#include <optional>
#include <string>
#include <utility>

namespace brisel {

template <typename T>
struct Result {
    std::optional<T> value;
    std::optional<std::string> error;

    static Result success(T v) { return Result { std::move(v), std::nullopt }; }
    static Result failure(std::string text) { return Result { std::nullopt, std::move(text) }; }

    bool ok() const { return value.has_value(); }
};

} // namespace brisel
