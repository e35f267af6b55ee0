#pragma once
// "convolve" {"path"} (x): x convolved with channel 0 of the shared resource named by "path" (an
// unknown name answers "Invalid value"), without latency and without normalising the response. Without
// a response the node is silent.

#include "elem/GraphNode.h"

namespace elem {

template <typename FloatType>
void registerConvolutionNode(const NodeTypeRegistrar<FloatType>& add);

} // namespace elem
