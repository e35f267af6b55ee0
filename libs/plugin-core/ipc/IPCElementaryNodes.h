#pragma once
// The stream node types, installed only by the processor, after the basic and plug-in families, in a
// fixed order: "brisel::ipc_transmit", then "brisel::ipc_receive". Every node a factory makes reports
// its status to the processor's broadcaster (none when it is null).

#include "IPCReceiveNode.h"
#include "IPCStatusBroadcaster.h"
#include "IPCTransmitNode.h"
#include "StreamSettings.h"

#include <elem/GraphNode.h>

#include <memory>

namespace brisel {

struct IPCElementaryNodes {
    // Calls registerType(name, factory) once per type.
    template <typename Register>
    static void forEach(Register&& registerType, IPCStatusBroadcaster* broadcaster,
                        const StreamSettings& settings = StreamSettings::fromEnvironment()) {
        registerType("brisel::ipc_transmit", elem::NodeFactory<float>(
            [broadcaster, settings](elem::NodeId id, double sampleRate, int blockSize) -> std::shared_ptr<elem::GraphNode<float>> {
                return std::make_shared<IPCTransmitNode<float>>(id, sampleRate, blockSize, broadcaster, settings);
            }));
        registerType("brisel::ipc_receive", elem::NodeFactory<float>(
            [broadcaster, settings](elem::NodeId id, double sampleRate, int blockSize) -> std::shared_ptr<elem::GraphNode<float>> {
                return std::make_shared<IPCReceiveNode<float>>(id, sampleRate, blockSize, broadcaster, settings);
            }));
    }
};

} // namespace brisel
