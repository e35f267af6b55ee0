/*
 * Moves the count only when the descriptor set really changes, so a repeated handshake or the end
 * of an unknown connection leaves it alone.
 */
#include "SubscriberConnections.h"

namespace brisel {

bool SubscriberConnections::handshakeSucceeded(int descriptor) {
    if (!descriptors.insert(descriptor).second)
        return false;
    subscribers.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

bool SubscriberConnections::disconnected(int descriptor) {
    if (descriptors.erase(descriptor) == 0)
        return false;
    subscribers.fetch_sub(1, std::memory_order_acq_rel);
    return true;
}

} // namespace brisel
