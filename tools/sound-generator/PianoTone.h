#pragma once
// The instrument's shipped sound: a struck-string tone synthesised from a fixed recipe, so every build
// ships the same samples. Partials slightly stretched above the harmonic series (a stiff string), their
// strengths shaped by where the hammer strikes, the higher ones dying away sooner.

#include <vector>

namespace brisel::sounds {

struct PianoToneSettings {
    double fundamentalHz = 261.6255653;   // middle C, MIDI note 60: the pitch the sampler plays it at
    double sampleRate = 48000;
    double seconds = 3;
    float peak = 0.7f;
};

// Mono samples whose largest magnitude is the settings' peak; starts and ends at silence.
std::vector<float> synthesisePianoTone(const PianoToneSettings& settings);

} // namespace brisel::sounds
