#include "AudioFileHelpers.h"

#include "AudioFileWriter.h"

#include <algorithm>
#include <array>

namespace brisel {

namespace {

constexpr const char* failedToReadIntoBuffer = "Failed to read into buffer";
constexpr const char* readerIsNull = "Reader is null";
constexpr size_t mp3EncoderDelayFrames = 1152;

struct OpenedReader {
    std::unique_ptr<juce::AudioFormatReader> reader;
    bool isMp3 = false;
};

// Offers the bytes, from their start, to each reader in a fixed order; the first that accepts them wins.
// The readers keep nothing of their format object, so the formats may go when this returns.
OpenedReader makeReader(const juce::MemoryBlock& bytes) {
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    juce::MP3AudioFormat mp3;
    const std::array<juce::AudioFormat*, 5> formats { &wav, &aiff, &flac, &ogg, &mp3 };
    for (auto* format : formats) {
        auto* stream = new juce::MemoryInputStream(bytes, false);
        if (auto* reader = format->createReaderFor(stream, true))
            return { std::unique_ptr<juce::AudioFormatReader>(reader), format == &mp3 };
    }
    return {};
}

// Reads every sample; numChannels 0 means the reader's own count. A mono source fills every channel.
Result<juce::AudioBuffer<float>> readAll(juce::AudioFormatReader* reader, int numChannels = 0) {
    using R = Result<juce::AudioBuffer<float>>;
    if (reader == nullptr)
        return R::failure(readerIsNull);
    const auto length = reader->lengthInSamples;
    if (length < 0 || length > std::numeric_limits<int>::max())
        return R::failure(failedToReadIntoBuffer);
    juce::AudioBuffer<float> buffer(numChannels > 0 ? numChannels : static_cast<int>(reader->numChannels),
                                    static_cast<int>(length));
    if (!reader->read(&buffer, 0, static_cast<int>(length), 0, true, true))
        return R::failure(failedToReadIntoBuffer);
    return R::success(std::move(buffer));
}

int channelCount(const AudioBufferView<const float>& view) {
    return view.isMono() ? 1 : 2;
}

std::string pathOf(const juce::File& file) {
    return file.getFullPathName().toStdString();
}

Result<juce::MemoryBlock> loadWhole(const juce::File& file) {
    juce::MemoryBlock bytes;
    if (!file.existsAsFile() || !file.loadFileAsData(bytes))
        return Result<juce::MemoryBlock>::failure("Failed to load file: " + pathOf(file));
    return Result<juce::MemoryBlock>::success(std::move(bytes));
}

} // namespace

Result<DecodedAudio> decodeAudioFileDataWithJuce(const juce::MemoryBlock& encoded) {
    using R = Result<DecodedAudio>;
    try {
        auto opened = makeReader(encoded);
        if (opened.reader == nullptr)
            return R::failure("Failed to create audio format reader for data");
        const int channels = std::min(static_cast<int>(opened.reader->numChannels), 2);
        if (channels < 1)
            return R::failure("Failed to create audio format reader for data");
        auto samples = readAll(opened.reader.get(), channels);
        if (!samples.ok())
            return R::failure(*samples.error);
        return R::success({ std::move(*samples.value), opened.reader->sampleRate, opened.isMp3 });
    } catch (const std::exception& e) {
        return R::failure(std::string("Failed to decode audio data: ") + e.what());
    }
}

AudioBufferView<float> trimMp3EncoderSilence(AudioBufferView<float> view) {
    const size_t n = std::min(view.numSamples(), mp3EncoderDelayFrames);
    return AudioBufferView<float>(view.pointers[0] + n, view.pointers[1] + n, view.numSamples() - n);
}

AudioBufferView<const float> playableSamples(DecodedAudio& decoded) {
    auto view = toBufferView(decoded.buffer);
    if (decoded.isMp3)
        view = trimMp3EncoderSilence(view);
    return AudioBufferView<const float>(view.pointers[0], view.pointers[1], view.numSamples());
}

Result<bool> writeBufferToWav(const std::filesystem::path& path, AudioBufferView<const float> view, double sampleRate,
                              int bitDepth) {
    using R = Result<bool>;
    const int bits = bitDepth == 32 || bitDepth == 24 ? bitDepth : 16;
    juce::WavAudioFormat wav;
    AudioFileWriter writer;
    if (writer.open(wav, juce::File(juce::String(path.string())), sampleRate, channelCount(view), bits)
        != AudioFileWriter::OpenResult::opened)
        return R::failure("Failed to create WAV writer");
    const bool appended = writer.append(view.pointers.data(), view.numSamples());
    if (!writer.finish() || !appended)
        return R::failure("Failed to write audio frames");
    return R::success(true);
}

Result<juce::File> writeBufferToFile(const juce::File& file, AudioBufferView<const float> view, double sampleRate,
                                     int bitDepth) {
    using R = Result<juce::File>;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension(file.getFileExtension());
    if (format == nullptr)
        return R::failure("Failed to find format for file " + pathOf(file));
    AudioFileWriter writer;
    switch (writer.open(*format, file, sampleRate, channelCount(view), bitDepth)) {
    case AudioFileWriter::OpenResult::noStream:
        return R::failure("Failed to create output stream for file " + pathOf(file));
    case AudioFileWriter::OpenResult::noWriter:
        return R::failure("Failed to create writer for file " + pathOf(file));
    case AudioFileWriter::OpenResult::opened:
        break;
    }
    const bool appended = writer.append(view.pointers.data(), view.numSamples());
    if (!writer.finish() || !appended)
        return R::failure("Failed to write buffer to file " + pathOf(file));
    return R::success(file);
}

Result<juce::MemoryBlock> writeBufferToMemoryBlock(juce::AudioFormat& format, AudioBufferView<const float> view,
                                                   double sampleRate, int bitDepth) {
    using R = Result<juce::MemoryBlock>;
    juce::MemoryBlock block;
    auto stream = std::make_unique<juce::MemoryOutputStream>(block, false);
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
        stream.get(), sampleRate, static_cast<unsigned>(channelCount(view)), bitDepth, {}, 0));
    if (writer == nullptr)
        return R::failure("Failed to create writer");
    stream.release();
    if (!writer->writeFromFloatArrays(view.pointers.data(), channelCount(view), static_cast<int>(view.numSamples())))
        return R::failure("Failed to write buffer to memory block");
    writer.reset();   // completes the header and flushes into the block
    return R::success(block);
}

Result<juce::AudioBuffer<float>> loadAudioFile(const juce::File& file) {
    auto bytes = loadWhole(file);
    if (!bytes.ok())
        return Result<juce::AudioBuffer<float>>::failure(*bytes.error);
    return readAll(makeReader(*bytes.value).reader.get());
}

Result<double> getAudioFileDurationInMs(const juce::File& file) {
    using R = Result<double>;
    auto bytes = loadWhole(file);
    if (!bytes.ok())
        return R::failure(*bytes.error);
    const auto opened = makeReader(*bytes.value);
    if (opened.reader == nullptr || opened.reader->numChannels == 0)
        return R::failure("Failed to create reader for " + pathOf(file));
    if (opened.reader->sampleRate <= 0)
        return R::failure("Failed to read audio file duration");
    return R::success(static_cast<double>(opened.reader->lengthInSamples) / opened.reader->sampleRate * 1000.0);
}

Result<juce::File> stereoizeIfMono(const juce::File& file) {
    using R = Result<juce::File>;
    auto bytes = loadWhole(file);
    if (!bytes.ok())
        return R::failure(*bytes.error);
    auto opened = makeReader(*bytes.value);
    if (opened.reader == nullptr || opened.reader->numChannels == 0)
        return R::failure("Failed to create reader - " + pathOf(file));
    if (opened.reader->numChannels >= 2)
        return R::success(file);
    const double sampleRate = opened.reader->sampleRate;
    const int bitsPerSample = static_cast<int>(opened.reader->bitsPerSample);
    auto stereo = readAll(opened.reader.get(), 2);
    opened.reader.reset();
    if (!stereo.ok())
        return R::failure(*stereo.error + " - " + pathOf(file));

    juce::TemporaryFile temporary(file);   // beside the target, same extension; deleted unless moved
    auto written = writeBufferToFile(temporary.getFile(), toConstBufferView(*stereo.value), sampleRate, bitsPerSample);
    if (!written.ok())
        return R::failure(*written.error);
    if (!temporary.overwriteTargetFileWithTemporary())
        return R::failure("stereoizeIfMono() - Failed to overwrite target file with temporary file");
    return R::success(file);
}

} // namespace brisel
