#include "PageState.h"

#include "CanonicalJson.h"

#include <nlohmann/json.hpp>

namespace brisel {

namespace {

namespace cj = canonicalJson;
using Json = nlohmann::json;

// A value of the same type as the text: the library's errors name only the type.
Json probeOf(std::string_view canonicalText) {
    const std::string_view type = cj::typeName(canonicalText);
    if (type == "object")
        return Json::object();
    if (type == "array")
        return Json::array();
    if (type == "string")
        return Json("");
    if (type == "boolean")
        return Json(false);
    if (type == "number")
        return Json(0);
    return Json();
}

bool isObject(std::string_view canonicalText) { return canonicalText.front() == '{'; }

// Both objects canonical, so both sorted: one pass, the update's members winning on equal names.
std::string merged(std::string_view member, std::string_view update) {
    std::string out;
    out.reserve(member.size() + update.size());
    out += '{';
    const auto emit = [&out](std::string_view name, std::string_view value) {
        if (out.size() > 1)
            out += ',';
        out.append(name).append(":").append(value);
    };
    cj::MemberReader own(member), other(update);
    std::string_view ownName, ownValue, otherName, otherValue;
    bool haveOwn = own.next(ownName, ownValue), haveOther = other.next(otherName, otherValue);
    while (haveOwn || haveOther) {
        if (haveOwn && (!haveOther || cj::nameBefore(ownName, otherName))) {
            emit(ownName, ownValue);
            haveOwn = own.next(ownName, ownValue);
        } else {
            if (haveOwn && cj::sameName(ownName, otherName))
                haveOwn = own.next(ownName, ownValue);
            emit(otherName, otherValue);
            haveOther = other.next(otherName, otherValue);
        }
    }
    out += '}';
    return out;
}

// The object with the member `name` set to `value`, added in its sorted place when missing.
std::string withMember(std::string_view object, std::string_view name, std::string_view value) {
    std::string out;
    out.reserve(object.size() + name.size() + value.size() + 2);
    out += '{';
    bool placed = false;
    const auto emit = [&out](std::string_view n, std::string_view v) {
        if (out.size() > 1)
            out += ',';
        out.append(n).append(":").append(v);
    };
    cj::MemberReader reader(object);
    std::string_view n, v;
    while (reader.next(n, v)) {
        if (!placed && !cj::nameBefore(n, name)) {
            emit(name, value);
            placed = true;
            if (cj::sameName(n, name))
                continue;
        }
        emit(n, v);
    }
    if (!placed)
        emit(name, value);
    out += '}';
    return out;
}

std::string_view memberValue(std::string_view object, std::string_view name) {
    cj::MemberReader reader(object);
    std::string_view n, v;
    while (reader.next(n, v))
        if (cj::sameName(n, name))
            return v;
    return {};
}

} // namespace

std::string PageState::push(const std::string& key, std::string_view validValue) {
    const auto value = cj::of(validValue);
    if (canonical == "null")
        canonical = "{}";
    if (!isObject(canonical))
        probeOf(canonical)[key];   // throws: no member of a value that is no object
    const auto name = cj::writtenName(key);
    std::string member(memberValue(canonical, name));
    if (member.empty() || member == "null")
        member = "{}";   // the update turns a null member into an object first
    else if (!isObject(member))
        probeOf(member).update(Json::object());   // throws: the member is no object
    if (!isObject(value)) {
        canonical = withMember(canonical, name, member);
        Json::object().update(probeOf(value));   // throws: the value is no object
    }
    canonical = withMember(canonical, name, merged(member, value));
    std::string sent;
    sent.reserve(name.size() + value.size() + 3);
    return sent.append("{").append(name).append(":").append(value).append("}");
}

} // namespace brisel
