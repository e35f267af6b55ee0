#include "TonePlayer.h"

#include <chrono>
#include <cmath>
#include <numbers>

namespace brisel::host {

TonePlayer::TonePlayer(juce::AudioPluginInstance& instance, double frequency, double sampleRate, int blockSize, Channels channels)
    : instance(instance),
      thread([this, frequency, sampleRate, blockSize, channels] { run(frequency, sampleRate, blockSize, channels); }) {}

TonePlayer::~TonePlayer() {
    stopping = true;
    thread.join();
}

void TonePlayer::run(double frequency, double sampleRate, int blockSize, Channels toned) {
    const int channels = juce::jmax(1, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    const auto carries = [&](int channel) {
        return toned == Channels::both || (toned == Channels::left ? channel == 0 : channel == 1);
    };
    juce::AudioBuffer<float> buffer(channels, blockSize);
    juce::MidiBuffer midi;
    const auto blockDuration = std::chrono::duration<double>(blockSize / sampleRate);
    auto next = std::chrono::steady_clock::now();
    double phase = 0.0;
    const double step = 2.0 * std::numbers::pi * frequency / sampleRate;
    while (!stopping) {
        for (int i = 0; i < blockSize; ++i) {
            const auto x = static_cast<float>(0.5 * std::sin(phase));
            for (int c = 0; c < channels; ++c)
                buffer.setSample(c, i, carries(c) ? x : 0.0f);
            phase = std::fmod(phase + step, 2.0 * std::numbers::pi);
        }
        midi.clear();
        instance.processBlock(buffer, midi);
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(blockDuration);
        std::this_thread::sleep_until(next);
    }
}

} // namespace brisel::host
