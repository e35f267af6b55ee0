#pragma once
// The host-transport node types, installed by the runtime's owner after the basic family, in a fixed
// order: "brisel::host_bpm", "brisel::host_ppq", "brisel::host_playback_state" and
// "brisel::host_time_signature".

#include "HostTransportNodes.h"

#include <elem/GraphNode.h>

#include <memory>

namespace brisel {

struct PluginElementaryNodes {
    // Calls registerType(name, factory) once per type.
    template <typename Register>
    static void forEach(Register&& registerType) {
        registerType("brisel::host_bpm", [](elem::NodeId id, double sampleRate, int blockSize) {
            return std::make_shared<HostBPM<float>>(id, sampleRate, blockSize);
        });
        registerType("brisel::host_ppq", [](elem::NodeId id, double sampleRate, int blockSize) {
            return std::make_shared<HostPPQ<float>>(id, sampleRate, blockSize);
        });
        registerType("brisel::host_playback_state", [](elem::NodeId id, double sampleRate, int blockSize) {
            return std::make_shared<HostPlaybackState<float>>(id, sampleRate, blockSize);
        });
        registerType("brisel::host_time_signature", [](elem::NodeId id, double sampleRate, int blockSize) {
            return std::make_shared<HostTimeSignature<float>>(id, sampleRate, blockSize);
        });
    }
};

} // namespace brisel
