#include "Json.h"

#include <nlohmann/json.hpp>

namespace service_core::json {
namespace {

constexpr size_t max_depth = 128;

// Builds our own tree from the parser's events, so repeated keys survive for the record readers to see.
class TreeBuilder {
public:
    using json = nlohmann::json;

    bool null() { return add(Value { nullptr }); }
    bool boolean(bool value) { return add(Value { value }); }
    bool number_integer(json::number_integer_t value) { return add(Value { std::int64_t { value } }); }
    bool number_unsigned(json::number_unsigned_t value) { return add(Value { std::uint64_t { value } }); }
    bool number_float(json::number_float_t value, const json::string_t&) { return add(Value { double { value } }); }
    bool string(json::string_t& value) { return add(Value { std::move(value) }); }
    bool binary(json::binary_t&) { return false; }   // never produced by JSON text
    bool start_object(size_t) { return open(Value { Object {} }); }
    bool key(json::string_t& name) {
        std::get<Object>(open_values.back()->data).emplace_back(std::move(name), Value { nullptr });
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(size_t) { return open(Value { Array {} }); }
    bool end_array() { return close(); }
    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& failure) {
        std::string text = failure.what();
        if (const auto bracket = text.find("] "); text.starts_with("[json.exception.") && bracket != std::string::npos)
            text.erase(0, bracket + 2);
        problem = text;
        return false;
    }

    Value root { nullptr };
    std::optional<std::string> problem;

private:
    Value* place(Value value) {
        if (open_values.empty()) {
            root = std::move(value);
            return &root;
        }
        auto& parent = open_values.back()->data;
        if (auto* array = std::get_if<Array>(&parent)) {
            array->push_back(std::move(value));
            return &array->back();
        }
        auto& member = std::get<Object>(parent).back().second;
        member = std::move(value);
        return &member;
    }
    bool add(Value value) {
        place(std::move(value));
        return true;
    }
    bool open(Value container) {
        if (open_values.size() >= max_depth) {
            problem = "recursion limit exceeded";
            return false;
        }
        open_values.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        open_values.pop_back();
        return true;
    }

    std::vector<Value*> open_values;
};

} // namespace

Expected<Value> parse(std::string_view text) {
    TreeBuilder builder;
    const bool complete = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
    if (!complete)
        return Error(builder.problem.value_or("invalid JSON"));
    return std::move(builder.root);
}

std::string kind_of(const Value& value) {
    switch (value.data.index()) {
    case 0: return "null";
    case 1: return "a boolean";
    case 2:
    case 3: return "an integer";
    case 4: return "a floating point number";
    case 5: return "a string";
    case 6: return "a sequence";
    default: return "a map";
    }
}

Error invalid_type(const Value& value, std::string_view expected) {
    return Error("invalid type: " + kind_of(value) + ", expected " + std::string(expected));
}

std::optional<Error> read_value(const Value& value, std::string& out) {
    const auto* text = std::get_if<std::string>(&value.data);
    if (!text)
        return invalid_type(value, "a string");
    out = *text;
    return std::nullopt;
}

std::optional<Error> read_value(const Value& value, bool& out) {
    const auto* flag = std::get_if<bool>(&value.data);
    if (!flag)
        return invalid_type(value, "a boolean");
    out = *flag;
    return std::nullopt;
}

namespace {

// An integer of the document within [0, max]; `type_name` names the expected type in messages.
std::optional<Error> read_unsigned(const Value& value, std::uint64_t max, std::string_view type_name,
                                   std::uint64_t& out) {
    const std::string expected(type_name);
    if (const auto* number = std::get_if<std::int64_t>(&value.data)) {
        if (*number < 0)
            return Error("invalid value: integer `" + std::to_string(*number) + "`, expected " + expected);
        out = static_cast<std::uint64_t>(*number);
    } else if (const auto* number = std::get_if<std::uint64_t>(&value.data)) {
        out = *number;
    } else {
        return invalid_type(value, expected);
    }
    if (out > max)
        return Error("invalid value: integer `" + std::to_string(out) + "`, expected " + expected);
    return std::nullopt;
}

} // namespace

std::optional<Error> read_value(const Value& value, std::uint64_t& out) {
    return read_unsigned(value, UINT64_MAX, "u64", out);
}

std::optional<Error> read_value(const Value& value, std::uint32_t& out) {
    std::uint64_t wide = 0;
    if (auto failure = read_unsigned(value, UINT32_MAX, "u32", wide))
        return failure;
    out = static_cast<std::uint32_t>(wide);
    return std::nullopt;
}

RecordReader::RecordReader(const Value& value, std::string_view record_name)
    : object(std::get_if<Object>(&value.data)), record("struct " + std::string(record_name)) {
    if (!object)
        error = invalid_type(value, record);
}

const Value* RecordReader::find(std::string_view key, bool needed) {
    if (error)
        return nullptr;
    const Value* found = nullptr;
    for (const auto& [name, value] : *object) {
        if (name != key)
            continue;
        if (found) {
            error = Error("duplicate field `" + std::string(key) + "` in " + record);
            return nullptr;
        }
        found = &value;
    }
    if (!found && needed)
        error = Error("missing field `" + std::string(key) + "` in " + record);
    return found;
}

void RecordReader::keep(std::string_view key, std::optional<Error> failure) {
    if (failure)
        error = Error("field `" + std::string(key) + "` of " + record + ": " + failure->message);
}

} // namespace service_core::json
