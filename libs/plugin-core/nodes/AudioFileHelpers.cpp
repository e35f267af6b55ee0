/*
 * Turns encoded audio bytes into float sample buffers through JUCE's format readers, and turns
 * buffers back into files or memory blocks. Bytes are held whole in memory first; makeReader then
 * finds a reader that accepts them, and readAll checks the length against its limits before it
 * allocates and reads. The two decoding entry points differ in reader order and in how they report
 * failure, and an MP3 flag travels with the reader so that the encoder's leading silence can be
 * cut afterwards. Writing goes the other way: a format and bit depth are settled, the samples
 * appended, and the writer finished before success is reported.
 */
#include "AudioFileHelpers.h"

#include "AudioFileWriter.h"

#include "../core/RegularFile.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

namespace brisel {

namespace {

// Also serves as a marker: decodeAudioFileData compares readAll's error with this text to choose
// between throwing and returning a failure.
constexpr const char* failedToReadIntoBuffer = "Failed to read into buffer";
constexpr const char* readerIsNull = "Reader is null";
// Counted per channel, so 24 ms at 48 kHz. The count is fixed and does not depend on the file's
// own tags.
constexpr size_t mp3EncoderDelayFrames = 1152;

// What makeReader hands on. A null reader means that no format accepted the bytes. The reader
// reads straight from the caller's memory block, which must outlive it.
struct OpenedReader {
    std::unique_ptr<juce::AudioFormatReader> reader;
    bool isMp3 = false;
    // What the bytes can hold: an uncompressed format's header may claim any length, its data cannot.
    juce::int64 maxFrames = std::numeric_limits<juce::int64>::max();
};

// The order decides which reader gets bytes that several would accept. The kit order leaves out
// AIFF and FLAC, so such data finds no reader of its own there.
enum class ReaderOrder { juce, kit };

// JUCE's MP3 reader searches far for a frame header and so takes almost any bytes (a WAV file among
// them): offered first, it must only get bytes that start as MP3 does, with an ID3 tag or a frame sync.
bool startsLikeMp3(const juce::MemoryBlock& bytes) {
    const auto* b = static_cast<const unsigned char*>(bytes.getData());
    // The size tests come before the bytes are looked at, so an empty or very short block answers
    // false.
    if (bytes.getSize() >= 3 && b[0] == 'I' && b[1] == 'D' && b[2] == '3')
        return true;
    // A frame sync is eleven set bits: the whole first byte and the top three of the second. 0xFF
    // 0xFB passes, since 0xFB & 0xE0 is 0xE0; 0xFF 0x7B leaves 0x60 and fails.
    return bytes.getSize() >= 2 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0;
}

// Offers the bytes, from their start, to each reader in the order given; the first that accepts them wins.
// JUCE's order is WAV, AIFF, FLAC, Ogg Vorbis, MP3; the second path's is MP3, WAV, Ogg Vorbis. The readers keep
// nothing of their format object, so the formats may go when this returns.
OpenedReader makeReader(const juce::MemoryBlock& bytes, ReaderOrder order = ReaderOrder::juce) {
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    juce::MP3AudioFormat mp3;
    const std::vector<juce::AudioFormat*> formats = order == ReaderOrder::juce
        ? std::vector<juce::AudioFormat*> { &wav, &aiff, &flac, &ogg, &mp3 }
        : std::vector<juce::AudioFormat*> { &mp3, &wav, &ogg };
    for (auto* format : formats) {
        if (order == ReaderOrder::kit && format == &mp3 && !startsLikeMp3(bytes))
            continue;
        // The stream does not copy the bytes. Each format gets a new one, because a refusal
        // deletes the stream it was given and the next format must start at the first byte.
        auto* stream = new juce::MemoryInputStream(bytes, false);
        if (auto* reader = format->createReaderFor(stream, true)) {
            OpenedReader opened { std::unique_ptr<juce::AudioFormatReader>(reader), format == &mp3 };
            // Bits are rounded up to whole bytes: 24-bit stereo takes 2 * 3 = 6 bytes a frame, so
            // 6000 bytes hold at most 1000 frames. The header's bytes are counted in, which makes
            // this an upper bound and not the exact length. The compressed formats keep the
            // unlimited default.
            const auto frameBytes = static_cast<juce::int64>(reader->numChannels) * ((reader->bitsPerSample + 7) / 8);
            if ((format == &wav || format == &aiff) && frameBytes > 0)
                opened.maxFrames = static_cast<juce::int64>(bytes.getSize()) / frameBytes;
            return opened;
        }
    }
    return {};
}

// The shift by 20 turns bytes into whole MiB and drops any remainder.
std::string decodedLimitText(size_t maxDecodedBytes) {
    return "Failed to decode audio data: more samples than the limit of " + std::to_string(maxDecodedBytes >> 20) + " MiB";
}

// Reads every sample the bytes hold; numChannels 0 means the reader's own count. A mono source fills
// every channel. Nothing is allocated beyond maxDecodedBytes of samples.
Result<juce::AudioBuffer<float>> readAll(const OpenedReader& opened, int numChannels = 0,
                                         size_t maxDecodedBytes = defaultMaxDecodedAudioBytes) {
    using R = Result<juce::AudioBuffer<float>>;
    auto* reader = opened.reader.get();
    if (reader == nullptr)
        return R::failure(readerIsNull);
    const auto length = std::min(reader->lengthInSamples, opened.maxFrames);
    // AudioBuffer counts samples in int, so a longer length must fail before the casts below cut
    // it.
    if (length < 0 || length > std::numeric_limits<int>::max())
        return R::failure(failedToReadIntoBuffer);
    const int channels = numChannels > 0 ? numChannels : static_cast<int>(reader->numChannels);
    // Widened first, so that the product is not computed in int. One minute of 48 kHz stereo is
    // 2,880,000 * 2 * 4 = 23,040,000 bytes.
    if (static_cast<unsigned long long>(length) * static_cast<unsigned>(channels) * sizeof(float) > maxDecodedBytes)
        return R::failure(decodedLimitText(maxDecodedBytes));
    juce::AudioBuffer<float> buffer(channels, static_cast<int>(length));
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

// Whatever stopped the read, the caller gets the same message with the path. The file is not kept
// open while its bytes are decoded.
Result<juce::MemoryBlock> loadWhole(const juce::File& file) {
    auto bytes = readRegularFile(pathOf(file), defaultMaxDecodedAudioBytes);
    if (!bytes)
        return Result<juce::MemoryBlock>::failure("Failed to load file: " + pathOf(file));
    return Result<juce::MemoryBlock>::success(std::move(*bytes));
}

} // namespace

// Keeps at most two channels and leaves MP3 silence in the buffer; playableSamples skips it later
// by the flag. Standard exceptions thrown on the way become failures, so callers have one error
// path.
Result<DecodedAudio> decodeAudioFileDataWithJuce(const juce::MemoryBlock& encoded, size_t maxDecodedBytes) {
    using R = Result<DecodedAudio>;
    try {
        auto opened = makeReader(encoded);
        if (opened.reader == nullptr)
            return R::failure("Failed to create audio format reader for data");
        const int channels = std::min(static_cast<int>(opened.reader->numChannels), 2);
        // Zero must stop here, because readAll takes a channel count of 0 to mean the reader's
        // own.
        if (channels < 1)
            return R::failure("Failed to create audio format reader for data");
        auto samples = readAll(opened, channels, maxDecodedBytes);
        if (!samples.ok())
            return R::failure(*samples.error);
        return R::success({ std::move(*samples.value), opened.reader->sampleRate, opened.isMp3 });
    } catch (const std::exception& e) {
        return R::failure(std::string("Failed to decode audio data: ") + e.what());
    }
}

// Callers must handle two kinds of error: unrecognised data and an exceeded limit come back as
// failures, while a bad rate, a channel count outside one or two, or a failed read throws.
Result<DecodedAudioData> decodeAudioFileData(std::span<const std::byte> encoded, size_t maxDecodedBytes) {
    using R = Result<DecodedAudioData>;
    const juce::MemoryBlock bytes(encoded.data(), encoded.size());   // the stream reads its own copy
    const auto opened = makeReader(bytes, ReaderOrder::kit);
    if (opened.reader == nullptr)
        return R::failure("Failed to decode");
    const auto& reader = *opened.reader;
    if (reader.sampleRate <= 0 || reader.numChannels < 1)
        throw std::runtime_error("Cannot open file");
    if (reader.numChannels > 2)
        throw std::runtime_error("File contains too many channels");
    auto samples = readAll(opened, 0, maxDecodedBytes);
    if (!samples.ok()) {
        // A length that is negative or beyond int carries the same text, so it throws too.
        if (*samples.error == failedToReadIntoBuffer)
            throw std::runtime_error("Failed to read from file");
        return R::failure(*samples.error);
    }
    auto view = toBufferView(*samples.value);
    if (opened.isMp3)
        view = trimMp3EncoderSilence(view);
    const int channels = samples.value->getNumChannels();
    // The view only points into the samples, which end with this function, so the trimmed range is
    // copied into a buffer of its own.
    juce::AudioBuffer<float> frames(channels, static_cast<int>(view.numSamples()));
    for (int c = 0; c < channels; ++c)
        frames.copyFrom(c, 0, view.pointers[static_cast<size_t>(c)], static_cast<int>(view.numSamples()));
    return R::success({ std::move(frames), reader.sampleRate });
}

AudioBufferView<float> trimMp3EncoderSilence(AudioBufferView<float> view) {
    // The minimum keeps the unsigned subtraction from wrapping: 5000 frames leave 3848, and 1000
    // frames leave an empty view.
    const size_t n = std::min(view.numSamples(), mp3EncoderDelayFrames);
    return AudioBufferView<float>(view.pointers[0] + n, view.pointers[1] + n, view.numSamples() - n);
}

// Nothing is copied: the view points into the decoded buffer, which must outlive it. Trimming
// starts from the whole buffer at each call, so repeated calls do not cut further.
AudioBufferView<const float> playableSamples(DecodedAudio& decoded) {
    auto view = toBufferView(decoded.buffer);
    if (decoded.isMp3)
        view = trimMp3EncoderSilence(view);
    return AudioBufferView<const float>(view.pointers[0], view.pointers[1], view.numSamples());
}

namespace {

Result<bool> writeWav(const juce::File& file, AudioBufferView<const float> view, double sampleRate, int bitDepth,
                      AudioFileWriter& writer) {
    using R = Result<bool>;
    // Other depths fall back to 16, so 8 or 20 also gives a 16-bit file.
    const int bits = bitDepth == 32 || bitDepth == 24 ? bitDepth : 16;
    juce::WavAudioFormat wav;
    if (writer.open(wav, file, sampleRate, channelCount(view), bits) != AudioFileWriter::OpenResult::opened)
        return R::failure("Failed to create WAV writer");
    const bool appended = writer.append(view.pointers.data(), view.numSamples());
    // finish stands first so that it runs even after a failed append.
    if (!writer.finish() || !appended)
        return R::failure("Failed to write audio frames");
    return R::success(true);
}

} // namespace

// Writes WAV whatever the path's extension says; writeBufferToFile chooses the format by extension
// instead.
Result<bool> writeBufferToWav(const std::filesystem::path& path, AudioBufferView<const float> view, double sampleRate,
                              int bitDepth) {
    AudioFileWriter writer;
    return writeWav(juce::File(juce::String(path.string())), view, sampleRate, bitDepth, writer);
}

Result<juce::File> writeBufferToFile(const juce::File& file, AudioBufferView<const float> view, double sampleRate,
                                     int bitDepth) {
    using R = Result<juce::File>;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // The format belongs to the manager above and must not be deleted here. The bit depth goes to
    // it unchanged, without writeWav's fallback.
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
    // Declared before the stream and writer, which write into it and so must be destroyed first on
    // an early return.
    juce::MemoryBlock block;
    auto stream = std::make_unique<juce::MemoryOutputStream>(block, false);
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
        stream.get(), sampleRate, static_cast<unsigned>(channelCount(view)), bitDepth, {}, 0));
    if (writer == nullptr)
        return R::failure("Failed to create writer");
    // A created writer owns the stream, so keeping it here too would delete it twice. When
    // creation fails, the unique_ptr still frees it.
    stream.release();
    if (!writer->writeFromFloatArrays(view.pointers.data(), channelCount(view), static_cast<int>(view.numSamples())))
        return R::failure("Failed to write buffer to memory block");
    writer.reset();   // completes the header and flushes into the block
    return R::success(block);
}

// Keeps all the reader's channels and does not trim MP3 silence. Unrecognised bytes reach readAll
// as a null reader and fail there.
Result<juce::AudioBuffer<float>> loadAudioFile(const juce::File& file) {
    auto bytes = loadWhole(file);
    if (!bytes.ok())
        return Result<juce::AudioBuffer<float>>::failure(*bytes.error);
    return readAll(makeReader(*bytes.value));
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
    // Needs no decoded samples: 96,000 frames at 48,000 Hz give 2000 ms. MP3 silence counts
    // towards the duration.
    return R::success(static_cast<double>(opened.reader->lengthInSamples) / opened.reader->sampleRate * 1000.0);
}

// Files with two or more channels are returned untouched. A mono file is rewritten in place with
// its own rate and bit depth, in the format its extension names.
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
    // Both values are copied now because the reader is gone by the time the file is written.
    const double sampleRate = opened.reader->sampleRate;
    const int bitsPerSample = static_cast<int>(opened.reader->bitsPerSample);
    auto stereo = readAll(opened, 2);
    opened.reader.reset();
    if (!stereo.ok())
        return R::failure(*stereo.error + " - " + pathOf(file));

    juce::TemporaryFile temporary(file);   // beside the target, same extension; deleted unless moved
    auto written = writeBufferToFile(temporary.getFile(), toConstBufferView(*stereo.value), sampleRate, bitsPerSample);
    if (!written.ok())
        return R::failure(*written.error);
    // The target is replaced only after the new file has been written and finished, so an earlier
    // failure leaves the mono original in place.
    if (!temporary.overwriteTargetFileWithTemporary())
        return R::failure("stereoizeIfMono() - Failed to overwrite target file with temporary file");
    return R::success(file);
}

} // namespace brisel
