/*
 * Keeps one record per instance id behind a single mutex that each method holds throughout, so a
 * query never sees a half-written record. Only connected creates a record; the other updates
 * ignore an unknown id, and the queries answer false for it.
 */
#include "SourceConnections.h"

namespace brisel {

void SourceConnections::connected(std::uint32_t instanceId, const std::string& endpoint) {
    std::lock_guard lock(mutex);
    // Replaces the whole record, even for the same endpoint: introduced and closed are false
    // again, and the time-out counts from now.
    connections[instanceId] = Connection { endpoint, Clock::now() };
}

void SourceConnections::disconnected(std::uint32_t instanceId, const std::string& endpoint) {
    std::lock_guard lock(mutex);
    // The endpoint must match, so that dropping an old connection after the source has moved
    // leaves the new one's record alone.
    if (const auto found = connections.find(instanceId); found != connections.end() && found->second.endpoint == endpoint)
        connections.erase(found);
}

void SourceConnections::heard(std::uint32_t instanceId, Clock::time_point now) {
    std::lock_guard lock(mutex);
    if (const auto found = connections.find(instanceId); found != connections.end()) {
        found->second.lastHeard = now;
        found->second.closed = false;
    }
}

void SourceConnections::saidWhoItIs(std::uint32_t instanceId) {
    std::lock_guard lock(mutex);
    if (const auto found = connections.find(instanceId); found != connections.end())
        found->second.introduced = true;
}

void SourceConnections::closed(std::uint32_t instanceId) {
    std::lock_guard lock(mutex);
    if (const auto found = connections.find(instanceId); found != connections.end())
        found->second.closed = true;
}

bool SourceConnections::delivering(std::uint32_t instanceId, Clock::time_point now, Clock::duration timeout) const {
    std::lock_guard lock(mutex);
    const auto found = connections.find(instanceId);
    // The limit is inclusive; a message heard after the caller took now gives a negative
    // difference, which still counts as delivering.
    return found != connections.end() && !found->second.closed && now - found->second.lastHeard <= timeout;
}

bool SourceConnections::made(std::uint32_t instanceId, const std::string& endpoint) const {
    std::lock_guard lock(mutex);
    const auto found = connections.find(instanceId);
    return found != connections.end() && found->second.endpoint == endpoint;
}

bool SourceConnections::introduced(std::uint32_t instanceId) const {
    std::lock_guard lock(mutex);
    const auto found = connections.find(instanceId);
    return found != connections.end() && found->second.introduced;
}

} // namespace brisel
