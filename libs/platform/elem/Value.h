#pragma once
// The graph's dynamic value: what instruction batches, node properties and node events are made of.
// Accessors of the wrong kind throw std::bad_variant_access, so callers test the kind first
// (isNumber, isString, ...) when a wrong kind is an expected input rather than a fault.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace elem::js {

class Value;

struct Undefined {
    bool operator==(const Undefined&) const = default;
};
struct Null {
    bool operator==(const Null&) const = default;
};
using Boolean = bool;
using Number = double;
using String = std::string;
using Array = std::vector<Value>;
using Float32Array = std::vector<float>;
using Object = std::map<std::string, Value>;

class Value {
public:
    Value() = default;   // undefined
    Value(Null) : v(Null{}) {}
    Value(bool b) : v(b) {}
    Value(double n) : v(n) {}
    Value(int n) : v(static_cast<double>(n)) {}
    Value(const char* s) : v(String(s)) {}
    Value(String s) : v(std::move(s)) {}
    Value(Array a) : v(std::move(a)) {}
    Value(Float32Array a) : v(std::move(a)) {}
    Value(Object o) : v(std::move(o)) {}

    bool isUndefined() const { return std::holds_alternative<Undefined>(v); }
    bool isNull() const { return std::holds_alternative<Null>(v); }
    bool isBool() const { return std::holds_alternative<Boolean>(v); }
    bool isNumber() const { return std::holds_alternative<Number>(v); }
    bool isString() const { return std::holds_alternative<String>(v); }
    bool isArray() const { return std::holds_alternative<Array>(v); }
    bool isFloat32Array() const { return std::holds_alternative<Float32Array>(v); }
    bool isObject() const { return std::holds_alternative<Object>(v); }

    Boolean getBool() const { return std::get<Boolean>(v); }
    Number getNumber() const { return std::get<Number>(v); }
    const String& getString() const { return std::get<String>(v); }
    const Array& getArray() const { return std::get<Array>(v); }
    Array& getArray() { return std::get<Array>(v); }
    const Float32Array& getFloat32Array() const { return std::get<Float32Array>(v); }
    Float32Array& getFloat32Array() { return std::get<Float32Array>(v); }
    const Object& getObject() const { return std::get<Object>(v); }
    Object& getObject() { return std::get<Object>(v); }

    bool operator==(const Value& other) const { return v == other.v; }

private:
    std::variant<Undefined, Null, Boolean, Number, String, Array, Float32Array, Object> v;
};

// Values nest at most this deep: deeper text is refused instead of exhausting the stack.
inline constexpr std::size_t maxNestingDepth = 512;

// Reads one JSON value spanning the whole text; throws std::invalid_argument with the reader's message
// for text that is not JSON or nests deeper than maxNestingDepth.
Value parseJSON(std::string_view text);

// Compact JSON as JavaScript writes it (whole numbers without a fraction). Undefined becomes null, a
// float array an array of numbers, non-finite numbers null; invalid UTF-8 in strings is replaced
// rather than refused.
std::string serialize(const Value& value);

} // namespace elem::js
