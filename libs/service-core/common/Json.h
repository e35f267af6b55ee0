#pragma once
// Reading the service's JSON answers into plain records, strictly: a body holds exactly one JSON value;
// a record is an object whose known keys may appear once each (a repeated one is an error), unknown keys
// are skipped whatever they hold, a missing required field is an error that names it, and an optional
// field may be missing or null. Every read fails with a message that names the field and the record.

#include "Error.h"

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace service_core::json {

struct Value;
using Array = std::vector<Value>;
using Object = std::vector<std::pair<std::string, Value>>;   // document order, repeated keys kept

struct Value {
    std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> data;
};

// One JSON document; nesting deeper than 128 levels is refused.
Expected<Value> parse(std::string_view text);

std::string kind_of(const Value& value);   // "null", "a boolean", "a string", "an object", ...
Error invalid_type(const Value& value, std::string_view expected);

std::optional<Error> read_value(const Value& value, std::string& out);
std::optional<Error> read_value(const Value& value, bool& out);
std::optional<Error> read_value(const Value& value, std::uint32_t& out);
std::optional<Error> read_value(const Value& value, std::uint64_t& out);

template <typename T>
concept Record = requires(const Value& value) {
    { T::from_json(value) } -> std::same_as<Expected<T>>;
};

template <Record T>
std::optional<Error> read_value(const Value& value, T& out) {
    auto record = T::from_json(value);
    if (!record)
        return record.error();
    out = std::move(*record);
    return std::nullopt;
}

template <typename T>
std::optional<Error> read_value(const Value& value, std::optional<T>& out) {
    if (std::holds_alternative<std::nullptr_t>(value.data)) {
        out.reset();
        return std::nullopt;
    }
    T inner {};
    if (auto failure = read_value(value, inner))
        return failure;
    out = std::move(inner);
    return std::nullopt;
}

template <typename T>
std::optional<Error> read_value(const Value& value, std::vector<T>& out) {
    const auto* array = std::get_if<Array>(&value.data);
    if (!array)
        return invalid_type(value, "a sequence");
    out.clear();
    out.reserve(array->size());
    for (const auto& item : *array) {
        T inner {};
        if (auto failure = read_value(item, inner))
            return failure;
        out.push_back(std::move(inner));
    }
    return std::nullopt;
}

// A map keeps the last of repeated keys, as a map's reader does.
template <typename T>
std::optional<Error> read_value(const Value& value, std::map<std::string, T>& out) {
    const auto* object = std::get_if<Object>(&value.data);
    if (!object)
        return invalid_type(value, "a map");
    out.clear();
    for (const auto& [key, item] : *object) {
        T inner {};
        if (auto failure = read_value(item, inner))
            return failure;
        out.insert_or_assign(key, std::move(inner));
    }
    return std::nullopt;
}

// Reads the fields of one record; the first failure is kept and later reads do nothing.
class RecordReader {
public:
    RecordReader(const Value& value, std::string_view record_name);

    template <typename T>
    void required(std::string_view key, T& out) {
        if (const Value* value = find(key, true))
            keep(key, read_value(*value, out));
    }

    template <typename T>
    void optional(std::string_view key, std::optional<T>& out) {
        if (const Value* value = find(key, false))
            keep(key, read_value(*value, out));
    }

    // A missing key gives `fallback`; null is read like any other value (and so is an error for a boolean).
    template <typename T>
    void defaulted(std::string_view key, T& out, T fallback) {
        out = std::move(fallback);
        if (const Value* value = find(key, false))
            keep(key, read_value(*value, out));
    }

    const std::optional<Error>& failure() const { return error; }

    template <typename T>
    Expected<T> finish(T record) const {
        if (error)
            return *error;
        return record;
    }

private:
    const Value* find(std::string_view key, bool needed);
    void keep(std::string_view key, std::optional<Error> failure);

    const Object* object = nullptr;
    std::string record;
    std::optional<Error> error;
};

// Parses a whole body and reads it as the record T.
template <Record T>
Expected<T> decode(std::string_view text) {
    auto value = parse(text);
    if (!value)
        return value.error();
    return T::from_json(*value);
}

} // namespace service_core::json
