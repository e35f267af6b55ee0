#include "OfflineRender.h"

#include "PluginBundle.h"

#include <cmath>

namespace brisel::host {

namespace {

// Tempo, position and transport as a host reports them, advanced block by block.
class SteadyPlayHead final : public juce::AudioPlayHead {
public:
    SteadyPlayHead(double bpm, double sampleRate, bool playing) : bpm(bpm), sampleRate(sampleRate), playing(playing) {}

    juce::Optional<PositionInfo> getPosition() const override {
        PositionInfo info;
        info.setBpm(bpm);
        info.setTimeSignature(TimeSignature { 4, 4 });
        info.setTimeInSamples(samples);
        info.setTimeInSeconds(static_cast<double>(samples) / sampleRate);
        const double ppq = static_cast<double>(samples) / sampleRate * bpm / 60.0;
        info.setPpqPosition(ppq);
        info.setPpqPositionOfLastBarStart(std::floor(ppq / 4.0) * 4.0);
        info.setIsPlaying(playing);
        return info;
    }

    void advance(int frames) { samples += frames; }

private:
    double bpm, sampleRate;
    bool playing;
    juce::int64 samples = 0;
};

juce::MidiMessageSequence readMidi(const juce::File& file) {
    juce::FileInputStream stream(file);
    juce::MidiFile midi;
    if (!stream.openedOk() || !midi.readFrom(stream))
        throw HostError("cannot read the MIDI file: " + file.getFullPathName().toStdString());
    midi.convertTimestampTicksToSeconds();
    juce::MidiMessageSequence all;
    for (int track = 0; track < midi.getNumTracks(); ++track)
        all.addSequence(*midi.getTrack(track), 0.0);
    all.sort();
    return all;
}

std::unique_ptr<juce::AudioFormatReader> openInput(const juce::File& file) {
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        throw HostError("cannot read the input audio: " + file.getFullPathName().toStdString());
    return reader;
}

} // namespace

RenderResult renderToWav(juce::AudioPluginInstance& instance, const RenderOptions& options) {
    if (options.blockSize <= 0 || options.sampleRate <= 0 || options.seconds < 0)
        throw HostError("the block size and the rate must be positive, the length not negative");

    const auto midi = options.midiFile ? readMidi(*options.midiFile) : juce::MidiMessageSequence {};
    const auto input = options.inputFile ? openInput(*options.inputFile) : std::unique_ptr<juce::AudioFormatReader> {};

    SteadyPlayHead playHead(options.bpm, options.sampleRate, options.playing);
    instance.setPlayHead(&playHead);
    instance.setRateAndBufferSizeDetails(options.sampleRate, options.blockSize);
    instance.prepareToPlay(options.sampleRate, options.blockSize);

    const int channels = juce::jmax(instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    const int outputChannels = instance.getTotalNumOutputChannels();
    const auto total = static_cast<juce::int64>(std::llround(options.seconds * options.sampleRate));

    options.output.deleteFile();
    auto stream = options.output.createOutputStream();
    if (stream == nullptr)
        throw HostError("cannot write " + options.output.getFullPathName().toStdString());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), options.sampleRate, static_cast<unsigned>(outputChannels), 32, {}, 0));
    if (writer == nullptr)
        throw HostError("cannot write a WAV file with " + std::to_string(outputChannels) + " channels");
    stream.release();   // the writer owns it now

    juce::AudioBuffer<float> buffer(channels, options.blockSize);
    juce::MidiBuffer midiBlock;
    RenderResult result;
    double sumSquares = 0;
    int nextEvent = 0;

    for (juce::int64 done = 0; done < total;) {
        const int frames = static_cast<int>(juce::jmin<juce::int64>(options.blockSize, total - done));
        buffer.setSize(channels, frames, false, false, true);
        buffer.clear();
        if (input != nullptr)
            input->read(&buffer, 0, frames, done, true, true);

        midiBlock.clear();
        const double blockEnd = static_cast<double>(done + frames) / options.sampleRate;
        for (; nextEvent < midi.getNumEvents(); ++nextEvent) {
            const auto& message = midi.getEventPointer(nextEvent)->message;
            if (message.getTimeStamp() >= blockEnd)
                break;
            const auto offset = static_cast<int>(std::llround(message.getTimeStamp() * options.sampleRate)) - static_cast<int>(done);
            midiBlock.addEvent(message, juce::jlimit(0, frames - 1, offset));
        }

        instance.processBlock(buffer, midiBlock);
        writer->writeFromAudioSampleBuffer(buffer, 0, frames);

        for (int c = 0; c < outputChannels; ++c) {
            const float* samples = buffer.getReadPointer(c);
            for (int i = 0; i < frames; ++i) {
                result.peak = juce::jmax(result.peak, std::abs(samples[i]));
                sumSquares += static_cast<double>(samples[i]) * samples[i];
            }
        }
        playHead.advance(frames);
        done += frames;
        result.frames = done;
    }

    instance.releaseResources();
    instance.setPlayHead(nullptr);
    const auto count = static_cast<double>(result.frames) * juce::jmax(1, outputChannels);
    result.rms = count > 0 ? std::sqrt(sumSquares / count) : 0.0;
    return result;
}

} // namespace brisel::host
