#include "Value.h"

namespace choc::value {

namespace {
// The texts callers show: page functions reject calls with them.
[[noreturn]] void wrongKind(const char* message) {
    throw Error(message);
}
} // namespace

bool Value::getBool() const {
    if (type != Type::boolean)
        wrongKind("Value is not a bool");
    return integer != 0;
}

std::int64_t Value::getInt64() const {
    switch (type) {
        case Type::int32:
        case Type::int64: return integer;
        case Type::float32:
        case Type::float64:
            // Truncated toward zero; a number that no int64 holds (or NaN) is no int64 either.
            if (!(real >= -0x1p63 && real < 0x1p63))
                wrongKind("Value is not an int64");
            return static_cast<std::int64_t>(real);
        default: wrongKind("Value is not an int64");
    }
}

double Value::getFloat64() const {
    switch (type) {
        case Type::int32:
        case Type::int64: return static_cast<double>(integer);
        case Type::float32:
        case Type::float64: return real;
        default: wrongKind("Value is not a float64");
    }
}

std::string_view Value::getString() const {
    if (type != Type::string)
        wrongKind("Value is not a string");
    return text;
}

size_t Value::size() const {
    if (type == Type::array)
        return elements.size();
    if (type == Type::object)
        return members.size();
    return 0;
}

const Value& Value::operator[](size_t index) const {
    if (type != Type::array)
        wrongKind("This value is not an array");
    if (index >= elements.size())
        throw Error("Index out of range");
    return elements[index];
}

void Value::addArrayElement(Value element) {
    if (type != Type::array)
        wrongKind("This value is not an array");
    elements.push_back(std::move(element));
}

std::string_view Value::getObjectTypeName() const {
    if (type != Type::object)
        wrongKind("This value is not an object");
    return text;
}

bool Value::hasObjectMember(std::string_view name) const {
    if (type != Type::object)
        return false;
    for (const auto& member : members)
        if (member.first == name)
            return true;
    return false;
}

const Value& Value::operator[](std::string_view name) const {
    if (type != Type::object)
        wrongKind("This value is not an object");
    for (const auto& member : members)
        if (member.first == name)
            return member.second;
    throw Error("Object has no member \"" + std::string(name) + "\"");
}

void Value::setMember(std::string_view name, Value member) {
    if (type != Type::object)
        wrongKind("This value is not an object");
    for (auto& existing : members)
        if (existing.first == name) {
            existing.second = std::move(member);
            return;
        }
    members.emplace_back(std::string(name), std::move(member));
}

const std::pair<std::string, Value>& Value::getObjectMemberAt(size_t index) const {
    if (type != Type::object)
        wrongKind("This value is not an object");
    if (index >= members.size())
        throw Error("Object member index out of range");
    return members[index];
}

Value createEmptyArray() {
    Value v;
    v.type = Type::array;
    return v;
}

Value createObject(std::string_view typeName) {
    Value v;
    v.type = Type::object;
    v.text = std::string(typeName);
    return v;
}

} // namespace choc::value
