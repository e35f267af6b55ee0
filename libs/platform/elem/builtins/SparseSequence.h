#pragma once
// A sequence of {time, value} entries that the sequencing and sample-sequence nodes read from a "seq"
// property, ordered by time.

#include "elem/Value.h"
#include "elem/builtins/NodeHelpers.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace elem::builtin {

struct SparseSequence {
    std::vector<double> times;    // ascending
    std::vector<double> values;
};

// Reads an array of {timeKey: number, "value": number} into a sequence ordered by time (entries of
// equal time keep their order); answers the property code.
inline int readEvents(const js::Value& v, const char* timeKey, SparseSequence& out) {
    if (!v.isArray())
        return wrongType;
    std::vector<std::pair<double, double>> events;
    for (const auto& item : v.getArray()) {
        if (!item.isObject())
            return wrongType;
        const auto& object = item.getObject();
        auto time = object.find(timeKey);
        auto value = object.find("value");
        if (time == object.end() || value == object.end() || !time->second.isNumber() || !value->second.isNumber())
            return wrongType;
        events.emplace_back(time->second.getNumber(), value->second.getNumber());
    }
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [time, value] : events) {
        out.times.push_back(time);
        out.values.push_back(value);
    }
    return accepted;
}

} // namespace elem::builtin
