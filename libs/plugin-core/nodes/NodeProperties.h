#pragma once
// What the custom nodes share in taking properties and raising events. A setter tests a value's kind
// first (5), then its range (6), then takes it; after its own handling it stores every key, known or
// not, in the node's property table through the base setter. Numbers that both the property thread and
// the audio thread use live in 64-bit atomics: exchanged on write, loaded on read.

#include <elem/GraphNode.h>
#include <elem/ReturnCode.h>
#include <elem/Value.h>

#include <atomic>
#include <map>
#include <string>
#include <string_view>

namespace brisel {

inline constexpr int propertyAccepted = static_cast<int>(elem::ReturnCode::Ok);
inline constexpr int propertyWrongKind = static_cast<int>(elem::ReturnCode::InvalidPropertyType);
inline constexpr int propertyNotAllowed = static_cast<int>(elem::ReturnCode::InvalidPropertyValue);

using AtomicNumber = std::atomic<double>;
static_assert(AtomicNumber::is_always_lock_free, "numeric node properties must be lock-free 64-bit atomics");

// A number within [lo, hi] into the atomic: propertyWrongKind for another kind, propertyNotAllowed
// outside the range (NaN included, the atomic unchanged), propertyAccepted once exchanged.
inline int setNumberProperty(const elem::js::Value& value, double lo, double hi, AtomicNumber& target) {
    if (!value.isNumber())
        return propertyWrongKind;
    const double number = value.getNumber();
    if (!(number >= lo && number <= hi))
        return propertyNotAllowed;
    target.exchange(number);
    return propertyAccepted;
}

// What a node that raises events puts under "source" in each of them: its own "name" property, or an
// empty value (null in JSON) when it has none, so the page can tell nodes of one type apart.
template <typename FloatType>
elem::js::Value eventSource(const elem::GraphNode<FloatType>& node) {
    return node.getPropertyWithDefault("name", elem::js::Value());
}

namespace util {

// A copy of the object under key. A missing key throws std::out_of_range, a value that is not an object
// std::bad_variant_access.
inline elem::js::Object getSubObject(const std::map<std::string, elem::js::Value>& object, std::string_view key) {
    return object.at(std::string(key)).getObject();
}

} // namespace util

} // namespace brisel
