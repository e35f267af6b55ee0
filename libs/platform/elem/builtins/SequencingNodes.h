#pragma once
// Nodes that count, hold and step through values on pulse trains (high above 0; a counter's gate at 1).
// "seq" {"seq", "offset", "loop" (default true), "hold"} (trigger, reset): each rising trigger steps to
// the next value of "seq", output times the trigger while it is high (or unscaled until the next step
// with "hold"); without "loop" the last value stays with "hold", and the last step is silent without
// it; a new "seq" sounds at once, at the step that would play next; a rising reset returns to index
// "offset". "seq2": the same, but it steps before it reads, "offset" shifts the index continuously,
// without "loop" only steps past the end are silent, it sounds its first step before any trigger, a
// new "seq" sounds at the step reached, and a reset (taken after a trigger of the same sample) returns
// to the start and sounds its first step. "sparseq" {"seq": [{value, tickTime}], "loop": [start, end] or
// false, "offset"} (trigger, reset): the first rising trigger is tick 0; the output holds the value of
// the last entry at or before the current tick. "sparseq2" {"seq": [{time, value}], "interpolate"} (t):
// the value of the last entry at or before time t (0 before the first), linear between entries with
// "interpolate". "metro" {"interval" ms, "name"}: a pulse train on the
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
