#pragma once
// One graph that uses every built-in node type, each with its properties set, plus the host's own node
// types given by name (each fed three children), summed into one root per channel. It plays the shared
// resources "a" and "b". `variant` changes values so that each build is a different graph.

#include "GraphBuilder.h"

#include <string>
#include <vector>

namespace elem::test {

js::Array everyNodeType(GraphBuilder& g, int variant, const std::vector<std::string>& hostTypes);

} // namespace elem::test
