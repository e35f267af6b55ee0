// brisel-sound-generator OUT_DIR: writes the sounds the instrument's bundle ships (16-bit mono WAV files),
// run by the build. Every run writes the same samples.

#include "PianoTone.h"

#include <plugin-core/nodes/AudioFileHelpers.h>

#include <filesystem>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: brisel-sound-generator OUT_DIR\n";
        return 2;
    }
    const std::filesystem::path folder(argv[1]);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::cerr << "cannot make " << folder << ": " << error.message() << '\n';
        return 1;
    }
    const brisel::sounds::PianoToneSettings settings;
    const auto tone = brisel::sounds::synthesisePianoTone(settings);
    const auto written = brisel::writeBufferToWav(folder / "piano.wav", { tone.data(), tone.data(), tone.size() },
                                                  settings.sampleRate, 16);
    if (!written.ok()) {
        std::cerr << *written.error << '\n';
        return 1;
    }
    return 0;
}
