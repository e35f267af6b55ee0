#pragma once
// "brisel::ppq_time": the beat clock of "brisel::beat_time" under the name the sequencing graphs use.
// Children: tempo in BPM per sample, run gate (its first sample in each block), reset gate per sample;
// each output sample is the position in beats at the start of that sample.

#include "BeatTimeNode.h"

namespace brisel {

template <typename FloatType>
class PPQTimeNode : public BeatTimeNode<FloatType> {
public:
    using BeatTimeNode<FloatType>::BeatTimeNode;
};

} // namespace brisel
