#pragma once
// Failures of the service library are values, not exceptions: a message and, when the failure wraps
// another one, that failure as its cause. Only the outermost message is shown to users and logs;
// `chain` spells out the causes for diagnostics.

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace service_core {

struct Error {
    std::string message;
    std::shared_ptr<const Error> cause;

    explicit Error(std::string message);
    Error(std::string message, Error cause);

    std::string chain() const;   // "message: cause: cause of the cause"
};

// The operating system's text for an errno value, e.g. "No such file or directory (os error 2)".
Error os_error(int code);

// A value or the error that kept it from being made.
template <typename T>
class [[nodiscard]] Expected {
public:
    Expected(T value) : state(std::in_place_index<0>, std::move(value)) {}
    Expected(Error error) : state(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return state.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(state); }
    const T& value() const& { return std::get<0>(state); }
    T&& value() && { return std::get<0>(std::move(state)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(state); }

private:
    std::variant<T, Error> state;
};

template <>
class [[nodiscard]] Expected<void> {
public:
    Expected() = default;
    Expected(Error error) : failure(std::move(error)) {}

    bool has_value() const { return !failure; }
    explicit operator bool() const { return has_value(); }
    const Error& error() const { return *failure; }

private:
    std::optional<Error> failure;
};

} // namespace service_core
