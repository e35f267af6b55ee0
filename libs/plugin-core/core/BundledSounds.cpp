#include "BundledSounds.h"

#include "Log.h"

#include "../nodes/AudioFileHelpers.h"
#include "../nodes/Resampling.h"

namespace brisel {

BundledSounds::BundledSounds(juce::File folder) : folder(std::move(folder)) {}

void BundledSounds::_decodeOnce() {
    if (decoded)
        return;
    decoded.emplace();
    if (!folder.isDirectory())
        return;
    auto files = folder.findChildFiles(juce::File::findFiles, false, "*.wav");
    files.sort();
    for (const auto& file : files) {
        juce::MemoryBlock bytes;
        if (!file.loadFileAsData(bytes)) {
            Log::warn("Failed to read the bundled sound " + file.getFullPathName().toStdString());
            continue;
        }
        auto audio = decodeAudioFileDataWithJuce(bytes);
        if (!audio.ok()) {
            Log::warn(*audio.error + ": " + file.getFullPathName().toStdString());
            continue;
        }
        decoded->push_back({ namePrefix + file.getFileNameWithoutExtension().toStdString(), std::move(*audio.value) });
    }
}

const std::vector<BundledSounds::Sound>& BundledSounds::atRate(double sampleRate) {
    _decodeOnce();
    if (sampleRate == shownRate)
        return shown;
    shown.clear();
    shownRate = sampleRate;
    for (auto& sound : *decoded) {
        auto resampled = resampleIfNeeded(playableSamples(sound.audio), { sound.audio.sampleRate, sampleRate });
        if (!resampled.ok()) {
            Log::warn(*resampled.error + ": " + sound.name);
            continue;
        }
        // Always two channels, as the page's loaded sounds are: a mono file plays on both sides.
        const auto& audio = *resampled.value;
        const float* channels[2] = { audio.getReadPointer(0), audio.getReadPointer(audio.getNumChannels() - 1) };
        const auto frames = static_cast<size_t>(audio.getNumSamples());
        shown.push_back({ sound.name, std::make_shared<elem::AudioBufferResource>(channels, 2, frames),
                          static_cast<double>(frames) / sampleRate });
    }
    return shown;
}

} // namespace brisel
