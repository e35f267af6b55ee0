#pragma once
// Nodes that count, hold and step through values on pulse trains (high above 0.5).
// "seq" {"seq", "offset", "loop" (default true), "hold"} (trigger, reset): each rising trigger steps to
// the next value of "seq", output while the trigger is high (or until the next step with "hold"); a
// rising reset returns to index "offset". "seq2": the same, but "offset" shifts the index continuously
// and a reset returns to the start. "sparseq" {"seq": [{value, tickTime}], "loop": [start, end] or
// false, "offset"} (trigger, reset): the first rising trigger is tick 0; the output holds the value of
// the last entry at or before the current tick. "metro" {"interval" ms, "name"}: a pulse train on the
// runtime's clock, raising a "metro" event on each rise. "counter" (gate): samples since the gate rose,
// 0 while low. "latch" (trigger, x): x sampled on rising triggers. "accum" (x, reset): running sum.
// "maxhold" {"hold" ms} (x, reset): running maximum, forgotten after "hold" ms without a new one.
// "once" {"arm"} (x): while armed, passes the first pulse of x, then stays silent until armed again.

#include "elem/AudioThreadState.h"
#include "elem/GraphNode.h"

namespace elem {

template <typename FloatType>
void registerSequencingNodes(const NodeTypeRegistrar<FloatType>& add, const AudioThreadState<FloatType>& audio);

} // namespace elem
