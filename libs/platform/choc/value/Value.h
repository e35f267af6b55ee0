#pragma once
// The dynamic value in which page arguments arrive and replies leave: void, booleans, 32/64-bit integers
// and floats, text, arrays and objects (an object carries a type name and its members in insertion order).
// Values are plain copyable data; a "view" is simply a constant reference to one.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace choc::value {

enum class Type { void_, boolean, int32, int64, float32, float64, string, array, object };

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Value {
public:
    Value() = default;
    Value(bool v) : type(Type::boolean), integer(v ? 1 : 0) {}
    Value(std::int32_t v) : type(Type::int32), integer(v) {}
    Value(std::int64_t v) : type(Type::int64), integer(v) {}
    Value(float v) : type(Type::float32), real(v) {}
    Value(double v) : type(Type::float64), real(v) {}
    Value(std::string v) : type(Type::string), text(std::move(v)) {}
    Value(std::string_view v) : Value(std::string(v)) {}
    Value(const char* v) : Value(std::string(v)) {}

    Type getType() const { return type; }
    bool isVoid() const { return type == Type::void_; }
    bool isBool() const { return type == Type::boolean; }
    bool isInt32() const { return type == Type::int32; }
    bool isInt64() const { return type == Type::int64; }
    bool isInt() const { return isInt32() || isInt64(); }
    bool isFloat32() const { return type == Type::float32; }
    bool isFloat64() const { return type == Type::float64; }
    bool isFloat() const { return isFloat32() || isFloat64(); }
    bool isString() const { return type == Type::string; }
    bool isArray() const { return type == Type::array; }
    bool isObject() const { return type == Type::object; }

    // Typed reads throw Error when the value holds another kind; numbers convert among themselves (a
    // real number outside the int64 range is not an int64).
    bool getBool() const;
    std::int32_t getInt32() const { return static_cast<std::int32_t>(getInt64()); }
    std::int64_t getInt64() const;
    double getFloat64() const;
    std::string_view getString() const;

    // Arrays
    size_t size() const;   // elements of an array, members of an object, 0 otherwise
    const Value& operator[](size_t index) const;
    void addArrayElement(Value element);

    // Objects
    std::string_view getObjectTypeName() const;
    bool hasObjectMember(std::string_view name) const;
    const Value& operator[](std::string_view name) const;   // throws Error when absent
    void setMember(std::string_view name, Value member);
    const std::pair<std::string, Value>& getObjectMemberAt(size_t index) const;

    friend Value createEmptyArray();
    friend Value createObject(std::string_view typeName);

private:
    Type type = Type::void_;
    std::int64_t integer = 0;
    double real = 0;
    std::string text;   // string content, or an object's type name
    std::vector<Value> elements;
    std::vector<std::pair<std::string, Value>> members;
};

using ValueView = Value;

Value createEmptyArray();
Value createObject(std::string_view typeName);

} // namespace choc::value
