#include "RampPlayHead.h"

#include <algorithm>
#include <cmath>

namespace brisel::host {

RampPlayHead::RampPlayHead(TempoRamp tempo, host::TimeSignature signature, double sampleRate, juce::int64 totalSamples,
                           bool playing)
    : tempo(tempo), signature(signature), sampleRate(sampleRate), totalSamples(totalSamples), playing(playing) {}

juce::Optional<juce::AudioPlayHead::PositionInfo> RampPlayHead::getPosition() const {
    PositionInfo info;
    info.setBpm(bpmAt(samples));
    info.setTimeSignature(juce::AudioPlayHead::TimeSignature { signature.numerator, signature.denominator });
    info.setTimeInSamples(samples);
    info.setTimeInSeconds(static_cast<double>(samples) / sampleRate);
    info.setPpqPosition(ppq);
    const double barLength = 4.0 * signature.numerator / signature.denominator;
    info.setPpqPositionOfLastBarStart(std::floor(ppq / barLength) * barLength);
    info.setIsPlaying(playing);
    return info;
}

// Exact for a linear ramp: the mean of the tempo at the block's two ends.
void RampPlayHead::advance(int frames) {
    const double beatsPerSecond = (bpmAt(samples) + bpmAt(samples + frames)) / 2.0 / 60.0;
    ppq += frames / sampleRate * beatsPerSecond;
    samples += frames;
}

double RampPlayHead::bpmAt(juce::int64 sample) const {
    const double progress = totalSamples > 0 ? std::min(1.0, static_cast<double>(sample) / static_cast<double>(totalSamples)) : 0.0;
    return tempo.start + (tempo.end - tempo.start) * progress;
}

} // namespace brisel::host
