#pragma once
// Nodes that pass child 0 through and report what they hear as events, collected off the audio thread
// (Runtime::processQueuedEvents). Every event of a node with a "name" carries it as "source".
// "meter" (x): {min, max} of each block, event "meter". "snapshot" (trigger, x): x at each rising
// trigger, event "snapshot" {data}. "scope" {"size" (512, from 256 to 8192), "channels" (1)} (x, ...):
// consecutive frames of "size" samples of the first "channels" children, the oldest waiting one per
// collection once more than a frame waits, event "scope" {data: [one float array each]}.
// "fft" {"size" (1024, a power of two from 256 to 8192)} (x): the spectrum of the oldest "size" samples
// (Blackman-Harris window), at most one frame per collection, event "fft" {data: {real, imag}} with size/2 + 1
// bins. Both keep the newest 8,191 samples when collection falls behind (a frame of 8,191 or 8,192
// never completes). "capture" (gate, x): records x while the gate is high; when it falls, event "capture" {data}.
// "mc.capture" (gate, x1 .. xn): the same for up to 32 channels, each passed to its output; event
// "mc.capture" {data: [one float array per channel]}.

#include "elem/GraphNode.h"

namespace elem {

template <typename FloatType>
void registerAnalysisNodes(const NodeTypeRegistrar<FloatType>& add);

} // namespace elem
