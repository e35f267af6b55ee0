#pragma once
// The sounds a bundle ships for its page's graphs: every WAV file of one folder, offered to each new
// runtime as a shared resource named "sounds/<file name without its extension>", so a graph restored
// without the editor plays them too. Each file is decoded once; the copy at a runtime's sample rate is
// made once and shared by every runtime playing at that rate (shared resources never change).
// Not thread-safe: the processor calls it under its runtime lock.

#include "../nodes/AudioFileHelpers.h"
#include "../nodes/Runtime.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brisel {

class BundledSounds {
public:
    struct Sound {
        std::string name;
        std::shared_ptr<const elem::SharedResource> resource;
        double seconds;
    };

    explicit BundledSounds(juce::File folder);   // a folder that does not exist ships nothing

    // The sounds at this rate; a file that cannot be read or decoded is logged once and left out.
    const std::vector<Sound>& atRate(double sampleRate);

    static constexpr const char* namePrefix = "sounds/";

private:
    struct Decoded {
        std::string name;
        DecodedAudio audio;
    };

    void _decodeOnce();

    juce::File folder;
    std::optional<std::vector<Decoded>> decoded;
    double shownRate = 0;
    std::vector<Sound> shown;
};

} // namespace brisel
