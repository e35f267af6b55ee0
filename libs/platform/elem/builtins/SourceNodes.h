#pragma once
// Nodes that produce signals: "const" ("value"), "in" (host input "channel", or with children the child
// of that index), "sr" (the sample rate), "time" (the runtime's clock in samples), "phasor" (a 0..1 ramp
// at the frequency of child 0), "sphasor" (the same, restarted by a rising edge of child 1), "rand"
// (uniform noise in 0..1, repeatable from "seed") and "blepsaw", "blepsquare", "bleptriangle"
// (band-limited oscillators at the frequency of child 0: the saw and the square span -1..1, the
// triangle, their integral, 0..2).

#include "elem/AudioThreadState.h"
#include "elem/GraphNode.h"

namespace elem {

template <typename FloatType>
void registerSourceNodes(const NodeTypeRegistrar<FloatType>& add, const AudioThreadState<FloatType>& audio);

} // namespace elem
