#pragma once
// One graph that uses every built-in node type, each with its properties set, plus the host's own nodes,
// summed into one root per channel. It plays the shared resources "a" and "b". `variant` changes values
// so that each build is a different graph.

#include "GraphBuilder.h"

#include <functional>
#include <vector>

namespace elem::test {

// Adds one host node, with its properties and children, given an audio-rate signal and a gate to feed it.
using HostNodeBuilder = std::function<NodeId(GraphBuilder& g, NodeId signal, NodeId gate)>;

js::Array everyNodeType(GraphBuilder& g, int variant, const std::vector<HostNodeBuilder>& hostNodes);

} // namespace elem::test
