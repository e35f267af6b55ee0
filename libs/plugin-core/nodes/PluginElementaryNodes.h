#pragma once
// The host-transport node types, installed by the runtime's owner after the basic family, in a fixed
// order: "brisel::host_bpm", "brisel::host_ppq", "brisel::host_playback_state" and
// "brisel::host_time_signature". A type joins this list when its node exists.

#include <elem/GraphNode.h>

namespace brisel {

struct PluginElementaryNodes {
    // Calls registerType(name, factory) once per type.
    template <typename Register>
    static void forEach(Register&& registerType) {
        (void) registerType;
    }
};

} // namespace brisel
