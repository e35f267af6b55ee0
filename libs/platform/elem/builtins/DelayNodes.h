#pragma once
// Delay lines. "z" (x): one sample. "sdelay" {"size"} (x): exactly "size" samples. "delay" {"size"}
// (length, feedback, x): a variable delay of up to size samples (fractional lengths interpolate
// linearly; longer ones read size samples back) whose output, times feedback, is added back into the line. A new "size" builds a new,
// silent line on the property thread and hands it to the audio thread.

#include "elem/GraphNode.h"

namespace elem {

template <typename FloatType>
void registerDelayNodes(const NodeTypeRegistrar<FloatType>& add);

} // namespace elem
