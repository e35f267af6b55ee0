#include "TimedSequence.h"

#include "NodeProperties.h"

#include <stdexcept>
#include <string>

namespace brisel::seq {

namespace {

constexpr std::size_t reservedMaps = 4;

double numberAt(const elem::js::Object& element, const std::string& key) {
    const auto found = element.find(key);
    if (found == element.end())
        throw std::out_of_range("map::at:  key not found");
    return found->second.getNumber();
}

} // namespace

int parseSequence(const elem::js::Value& value, SequenceMap& into) {
    if (!value.isArray())
        return propertyWrongKind;
    into.clear();
    for (const auto& element : value.getArray()) {
        const auto& object = element.getObject();
        const double v = numberAt(object, "value");
        into.emplace(numberAt(object, "time"), v);   // an existing time keeps its first value
    }
    return propertyAccepted;
}

SequenceMapPool::SequenceMapPool() {
    maps.reserve(reservedMaps);
}

std::shared_ptr<SequenceMap> SequenceMapPool::acquire() {
    for (const auto& map : maps) {
        if (map.use_count() == 1) {
            // Copying is an acquire-release increment: it orders the audio thread's last reads of the
            // map before the writes that refill it.
            auto reused = map;
            reused->clear();
            return reused;
        }
    }
    maps.push_back(std::make_shared<SequenceMap>());
    return maps.back();
}

int TimedSequence::set(const elem::js::Value& value) {
    if (!value.isArray())
        return propertyWrongKind;
    auto map = pool.acquire();
    parseSequence(value, *map);   // a throw leaves the map unreferenced, free for the next sequence
    handover.push(std::move(map));
    return propertyAccepted;
}

} // namespace brisel::seq
