#include "elem/Value.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace elem::js {

namespace {

const char* const nestingTooDeep = "JSON nests too deep";

// Builds Values straight from the reader's events, so that no intermediate document is kept and the
// depth can be checked before anything recursive happens.
class ValueBuilder final : public nlohmann::json_sax<nlohmann::json> {
public:
    Value result;
    std::string error;

    bool null() override { return add(Null{}); }
    bool boolean(bool b) override { return add(b); }
    bool number_integer(number_integer_t n) override { return add(static_cast<double>(n)); }
    bool number_unsigned(number_unsigned_t n) override { return add(static_cast<double>(n)); }
    bool number_float(number_float_t n, const string_t&) override { return add(static_cast<double>(n)); }
    bool string(string_t& s) override { return add(std::move(s)); }
    bool binary(binary_t&) override { return add(Null{}); }

    bool start_object(std::size_t) override { return open(Object{}); }
    bool key(string_t& k) override {
        pendingKey = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Array{}); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error = ex.what();
        return false;
    }

private:
    struct Frame {
        Value container;
        std::string key;   // the key under which this container goes into its parent object
    };
    std::vector<Frame> stack;
    std::string pendingKey;

    bool add(Value value) {
        if (stack.empty()) {
            result = std::move(value);
            return true;
        }
        auto& top = stack.back().container;
        if (top.isArray())
            top.getArray().push_back(std::move(value));
        else
            top.getObject().insert_or_assign(std::move(pendingKey), std::move(value));
        return true;
    }

    bool open(Value container) {
        if (stack.size() >= maxNestingDepth) {
            error = nestingTooDeep;
            return false;
        }
        stack.push_back({std::move(container), std::move(pendingKey)});
        return true;
    }

    bool close() {
        Frame frame = std::move(stack.back());
        stack.pop_back();
        pendingKey = std::move(frame.key);
        return add(std::move(frame.container));
    }
};

nlohmann::json toJson(const Value& value) {
    if (value.isBool())
        return value.getBool();
    if (value.isNumber()) {
        // Whole numbers are written as JavaScript writes them: 5, not 5.0.
        const double n = value.getNumber();
        if (!std::isfinite(n))
            return nullptr;
        if (std::floor(n) == n && std::abs(n) <= 9007199254740992.0)
            return static_cast<std::int64_t>(n);
        return n;
    }
    if (value.isString())
        return value.getString();
    if (value.isArray()) {
        auto out = nlohmann::json::array();
        for (const auto& item : value.getArray())
            out.push_back(toJson(item));
        return out;
    }
    if (value.isFloat32Array()) {
        auto out = nlohmann::json::array();
        for (float f : value.getFloat32Array())
            out.push_back(std::isfinite(f) ? nlohmann::json(static_cast<double>(f)) : nlohmann::json(nullptr));
        return out;
    }
    if (value.isObject()) {
        auto out = nlohmann::json::object();
        for (const auto& [k, item] : value.getObject())
            out[k] = toJson(item);
        return out;
    }
    return nullptr;
}

} // namespace

Value parseJSON(std::string_view text) {
    ValueBuilder builder;
    const bool ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
    if (!ok)
        throw std::invalid_argument(builder.error.empty() ? std::string("Invalid JSON") : builder.error);
    return std::move(builder.result);
}

std::string serialize(const Value& value) {
    return toJson(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace elem::js
