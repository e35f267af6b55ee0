#pragma once
// Nodes that play a shared resource named by "path" (channel 0; an unknown name answers "Invalid
// value"). "sample" {"path", "mode": "trigger"|"gate"|"loop", "startOffset", "stopOffset"} (trigger,
// rate): a rising trigger starts playback at startOffset; it runs to stopOffset samples before the end
// ("trigger"), stops when the trigger falls ("gate"), or loops while it is high ("loop"); child 1 is
// the playback rate (1 without it). "table" {"path"} (t): the resource as a lookup table over t in 0..1.

#include "elem/GraphNode.h"

namespace elem {

template <typename FloatType>
void registerSampleNodes(const NodeTypeRegistrar<FloatType>& add);

} // namespace elem
