#pragma once
// What nodes learn of the host for one block: tempo, position, transport, time signature and MIDI.
// Built on the audio thread for every host block and passed to the runtime as its user data.

#include "../nodes/MidiBufferView.h"

#include <cstdint>

namespace brisel {

struct PluginBlockContext {
    double bpm = 120.0;
    double ppqPosition = 0.0;   // advanced after every sub-block
    bool isPlaying = false;
    std::int32_t timeSigNumerator = 4;
    std::int32_t timeSigDenominator = 4;
    MidiBufferView midi;
};

} // namespace brisel
