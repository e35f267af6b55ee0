#pragma once
// What the page's "stretchInfo" says of a sample to play: the resource and the played region, with its
// tempo, pitch shift and loop. Built on the property thread, then copied to the audio thread.

#include <elem/SharedResource.h>

#include <memory>
#include <optional>
#include <utility>

namespace brisel {

struct StretchInfo {
    std::shared_ptr<const elem::SharedResource> resource;
    std::optional<double> sampleBpm;                    // present only when above 0
    float shift = 0;                                    // semitones
    double sourceStartMs = 0;
    double startPosBeats = 0;
    std::optional<double> endPosBeats;
    std::optional<std::pair<double, double>> loopPoints;   // start beat, end beat
};

} // namespace brisel
