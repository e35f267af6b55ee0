#pragma once
// Nodes that play a shared resource along a time signal, so that playback follows a timeline that can
// jump. "sampleseq" {"seq": [{time, value}], "path", "duration"} (t): at the start of each block the
// last entry of "seq" at or before t decides: value 1 plays channel 0 of the resource from the place
// that t has reached since the entry ((t - time) / "duration" of the resource's length, "duration" in
// the units of t), at the resource's own rate; any other value, or no entry, silences it. A start or a
// stop fades over 50 samples; when the playing place is 16 samples or more away from where t says it
// should be, playback cross-fades to the new place, just as long. Without a "duration" (it must be
// above 0) or a resource the node is silent. "mc.sampleseq": the same for every channel, channel k of
// the resource on output k, with fades of 8 ms. "sampleseq2" and "mc.sampleseq2" {... and "stretch"
// (0.25 to 4, default 1), "shift" (semitones, default 0)}: the same through the time-stretch engine,
// the sound "stretch" times as long (the timeline too: "duration" stays the resource's own) and
// shifted by "shift" semitones, late by the engine's latency; the multichannel form stretches every
// channel of the resource. Without a stretch or a shift they play as the first two do, without the
// engine and its latency.

#include "elem/GraphNode.h"

namespace elem {

template <typename FloatType>
void registerSampleSequenceNodes(const NodeTypeRegistrar<FloatType>& add);

} // namespace elem
