/*
 * Runs the plug-in's processing on a thread that the constructor starts and stop() joins. For each
 * block the thread writes the tone or silence, processes in place, keeps what still fits in the
 * recording and moves the transport on. The recording belongs to that thread until the join; only
 * the two atomics are shared while it plays.
 */
#include "HostPlayer.h"

#include <chrono>
#include <cmath>
#include <numbers>

namespace brisel::host {

HostPlayer::HostPlayer(juce::AudioPluginInstance& instance, double sampleRate, int blockSize, const Options& options)
    : instance(instance), sampleRate(sampleRate), blockSize(blockSize), options(options) {
    if (options.transportBpm) {
        playHead.emplace(TempoRamp { *options.transportBpm, *options.transportBpm }, host::TimeSignature { 4, 4 }, sampleRate, 0, true);
        instance.setPlayHead(&*playHead);
    }
    recording.setSize(instance.getTotalNumOutputChannels(), static_cast<int>(std::ceil(options.recordSeconds * sampleRate)));
    recording.clear();
    // Started last, because run() uses the play head and the recording from its first block.
    thread = std::thread([this] { run(); });
}

HostPlayer::~HostPlayer() {
    stop();
}

juce::AudioBuffer<float> HostPlayer::stop() {
    stopping = true;
    // The join comes before the play head is removed and the recording read, as the last block may
    // still use both. The destructor's call after an explicit stop() finds nothing to join.
    if (thread.joinable())
        thread.join();
    if (playHead)
        instance.setPlayHead(nullptr);
    const auto kept = static_cast<int>(std::min<juce::int64>(played.load(), recording.getNumSamples()));
    juce::AudioBuffer<float> output(recording.getNumChannels(), kept);
    for (int c = 0; c < output.getNumChannels(); ++c)
        output.copyFrom(c, 0, recording, c, 0, kept);
    return output;
}

void HostPlayer::run() {
    const int channels = juce::jmax(1, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    const auto toned = [this](int channel) {
        return options.toneFrequency
            && (options.toneChannels == Channels::both || (options.toneChannels == Channels::left ? channel == 0 : channel == 1));
    };
    juce::AudioBuffer<float> buffer(channels, blockSize);
    juce::MidiBuffer midi;
    const auto blockDuration = std::chrono::duration<double>(blockSize / sampleRate);
    auto next = std::chrono::steady_clock::now();
    double phase = 0.0;
    const double step = 2.0 * std::numbers::pi * options.toneFrequency.value_or(0.0) / sampleRate;
    while (!stopping) {
        for (int i = 0; i < blockSize; ++i) {
            const auto x = static_cast<float>(0.5 * std::sin(phase));
            for (int c = 0; c < channels; ++c)
                buffer.setSample(c, i, toned(c) ? x : 0.0f);
            phase = std::fmod(phase + step, 2.0 * std::numbers::pi);
        }
        midi.clear();
        instance.processBlock(buffer, midi);
        const auto done = played.load();
        // The last block is kept in part: with room for 22050 frames and 22016 played, 34 of 512
        // are copied. Once the recording is full this is 0, and playing goes on.
        const auto kept = static_cast<int>(juce::jlimit<juce::int64>(0, blockSize, recording.getNumSamples() - done));
        for (int c = 0; c < recording.getNumChannels() && kept > 0; ++c)
            recording.copyFrom(c, static_cast<int>(done), buffer, c, 0, kept);
        if (playHead)
            playHead->advance(blockSize);
        played = done + blockSize;
        // Counted from the previous deadline, not from now, so a late block is caught up instead
        // of delaying all later ones.
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(blockDuration);
        std::this_thread::sleep_until(next);
    }
}

} // namespace brisel::host
