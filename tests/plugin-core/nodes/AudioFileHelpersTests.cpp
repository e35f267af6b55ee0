/*
 * Writes generated sines to files or memory, decodes them again and compares the result with the
 * source, by level, sample or exact bytes. Most tests run from a buffer through one of the writers
 * into a temporary folder, then through bytesOf into one of two decoders, which differ in the
 * formats and channel counts they take and in whether they trim MP3 themselves. Results hold
 * either a value or an error text, so a test asserts ok() before it reads the value, and failures
 * are compared word for word. The MP3 tests need the lame tool and are skipped without it; the
 * resampling tests work in memory only.
 */
#include "AudioFileTestSupport.h"

#include <plugin-core/nodes/AudioFileHelpers.h>
#include <plugin-core/nodes/Resampling.h>

#include <gtest/gtest.h>

namespace {

using namespace brisel;
using namespace brisel::test;

// Reads the whole file into memory, as the decoders take bytes and not files. A file that does not
// exist gives an empty block, which shows up later as a decoding error.
juce::MemoryBlock bytesOf(const juce::File& file) {
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return block;
}

// "out.mp3" in the folder, encoded from the source by lame.
bool encodeMp3(const TemporaryFolder& temp, const juce::AudioBuffer<float>& source) {
    // The intermediate WAV is always marked 44100 Hz, so a source made at another rate would come
    // out at the wrong pitch.
    if (!writeBufferToWav((temp / "in.wav").getFullPathName().toStdString(), toConstBufferView(source), 44100, 16).ok())
        return false;
    // The quotes keep a folder whose path has spaces in it as one argument for the shell.
    const auto command = "lame --quiet -b 192 '" + (temp / "in.wav").getFullPathName().toStdString() + "' '"
                         + (temp / "out.mp3").getFullPathName().toStdString() + "'";
    return std::system(command.c_str()) == 0;
}

TEST(AudioFiles, EveryFormatDecodesWhatWasWritten) {
    struct Case { const char* name; int channels; double rate; int bits; float tolerance; };
    // The tolerances follow the bit depth. One step at 16 bits is about 3e-5 and at 24 bits about
    // 1.2e-7, so the rounding error stays below 1e-4 and 1e-6; 32 bits are stored as floats and
    // must come back exactly. Ogg Vorbis is lossy and gets 0.05.
    const Case cases[] = {
        { "a.wav", 1, 44100, 16, 1e-4f }, { "b.wav", 2, 48000, 24, 1e-6f }, { "c.wav", 2, 96000, 32, 0.0f },
        { "d.aiff", 2, 44100, 16, 1e-4f }, { "e.aif", 1, 22050, 24, 1e-6f },
        { "f.flac", 1, 48000, 16, 1e-4f }, { "g.flac", 2, 44100, 24, 1e-6f },
        { "h.ogg", 2, 44100, 16, 0.05f }, { "i.ogg", 1, 48000, 16, 0.05f },
    };
    TemporaryFolder temp;
    for (const auto& c : cases) {
        const auto source = sines(c.channels, 4410, c.rate, 441.0, 0.5f);
        const auto file = temp / c.name;
        const auto written = writeBufferToFile(file, toConstBufferView(source), c.rate, c.bits);
        ASSERT_TRUE(written.ok()) << c.name << ": " << written.error.value_or("");

        const auto decoded = decodeAudioFileDataWithJuce(bytesOf(file));
        ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error.value_or("");
        const auto& buffer = decoded.value->buffer;
        EXPECT_EQ(buffer.getNumChannels(), c.channels) << c.name;
        EXPECT_EQ(decoded.value->sampleRate, c.rate) << c.name;
        EXPECT_FALSE(decoded.value->isMp3) << c.name;
        // A lossy codec may give back more frames than were written, so the length is only bounded
        // from below and the comparison covers the first 4410.
        ASSERT_GE(buffer.getNumSamples(), 4410) << c.name;
        // Lossless formats keep every sample to their bit depth; Ogg Vorbis keeps the waveform roughly.
        for (int ch = 0; ch < c.channels; ++ch) {
            // Subtracts the source from the decoded channel and takes the level of what remains,
            // which also catches a shift in time: a delayed sine would have the right level by
            // itself but leave a large difference.
            juce::AudioBuffer<float> difference(1, 4410);
            difference.copyFrom(0, 0, buffer, ch, 0, 4410);
            difference.addFrom(0, 0, source, ch, 0, 4410, -1.0f);
            EXPECT_LE(rms(difference.getReadPointer(0), 0, 4410), c.tolerance) << c.name << " " << ch;
        }
    }
}

TEST(AudioFiles, SixChannelFileDecodesAsItsFirstTwo) {
    TemporaryFolder temp;
    const auto source = sines(6, 1000, 44100, 441.0, 0.5f);
    juce::WavAudioFormat wav;
    {
        // The writer takes over the stream, so it is not deleted here. The enclosing block
        // matters: destroying the writer completes the header and closes the file, which must
        // happen before the bytes are read below.
        auto* stream = new juce::FileOutputStream(temp / "six.wav");
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream, 44100, 6, 24, {}, 0));
        ASSERT_NE(writer, nullptr);
        writer->writeFromAudioSampleBuffer(source, 0, 1000);
    }
    const auto decoded = decodeAudioFileDataWithJuce(bytesOf(temp / "six.wav"));
    ASSERT_TRUE(decoded.ok());
    ASSERT_EQ(decoded.value->buffer.getNumChannels(), 2);
    // Each channel of sines has its own frequency, so channel 1 matches only if it is really the
    // file's second channel and not a copy or a mix.
    EXPECT_NEAR(decoded.value->buffer.getSample(1, 10), source.getSample(1, 10), 1e-6f);
}

TEST(AudioFiles, Mp3DecodesAsMp3AndLosesItsEncoderDelayOnlyWhenTrimmed) {
    if (!brisel::test::haveTool("lame"))
        GTEST_SKIP() << "lame is not installed (scripts/setup installs it)";
    TemporaryFolder temp;
    const auto source = sines(2, 44100, 44100, 441.0, 0.5f);
    ASSERT_TRUE(encodeMp3(temp, source));

    auto decoded = decodeAudioFileDataWithJuce(bytesOf(temp / "out.mp3"));
    ASSERT_TRUE(decoded.ok()) << decoded.error.value_or("");
    EXPECT_TRUE(decoded.value->isMp3);
    EXPECT_EQ(decoded.value->sampleRate, 44100);
    EXPECT_EQ(decoded.value->buffer.getNumChannels(), 2);
    // The view and its trimmed form point into the decoded buffer, which therefore has to live
    // until the last check.
    const auto full = toBufferView(decoded.value->buffer);
    const auto trimmed = trimMp3EncoderSilence(full);
    EXPECT_EQ(trimmed.numSamples(), full.numSamples() - 1152);
    // A sine of amplitude 0.5 has a level of 0.5 / sqrt(2), about 0.354. The window keeps clear of
    // both ends, where the encoder's padding would lower it.
    EXPECT_NEAR(rms(trimmed.pointers[0], 4410, 40000), 0.5 / std::sqrt(2.0), 0.02);
}

TEST(AudioFiles, TrimmingDropsTheFirst1152FramesWithoutCopying) {
    // Left unfilled on purpose of the check: only counts and addresses are compared, never
    // samples.
    juce::AudioBuffer<float> longer(2, 44100), shorter(1, 1000);
    const auto trimmed = trimMp3EncoderSilence(toBufferView(longer));
    EXPECT_EQ(trimmed.numSamples(), 42948u);
    EXPECT_EQ(trimmed.pointers[0], longer.getReadPointer(0) + 1152);
    EXPECT_EQ(trimmed.pointers[1], longer.getReadPointer(1) + 1152);
    // With fewer than 1152 frames the count must stop at 0. The count is unsigned, so a plain 1000
    // - 1152 would wrap round to a huge length.
    EXPECT_EQ(trimMp3EncoderSilence(toBufferView(shorter)).numSamples(), 0u);
    EXPECT_TRUE(trimMp3EncoderSilence(toBufferView(shorter)).isMono());
}

TEST(AudioFiles, BadBytesGiveTheReadersErrors) {
    TemporaryFolder temp;
    const auto source = sines(2, 1000, 44100, 441.0, 0.5f);
    ASSERT_TRUE(writeBufferToFile(temp / "good.wav", toConstBufferView(source), 44100, 16).ok());
    const auto good = bytesOf(temp / "good.wav");

    juce::MemoryBlock noise(4096);
    // The fixed seed gives the same noise in every run, so a failure can be repeated.
    juce::Random random(7);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = static_cast<char>(random.nextInt(256));
    // Twenty bytes hold the 12-byte RIFF header and the id and size of the first chunk, but
    // nothing of its content: the file is recognisable as a WAV yet cannot be opened.
    const juce::MemoryBlock headerOnly(good.getData(), 20), empty;
    const juce::MemoryBlock* bad[] = { &noise, &headerOnly, &empty };
    for (const auto* bytes : bad) {
        const auto decoded = decodeAudioFileDataWithJuce(*bytes);
        ASSERT_FALSE(decoded.ok());
        EXPECT_EQ(*decoded.error, "Failed to create audio format reader for data");
    }
}

// A 16-bit stereo WAV whose header claims 2^29 frames while its bytes hold 1000.
juce::MemoryBlock wavClaimingHugeLength(const juce::AudioBuffer<float>& source) {
    juce::WavAudioFormat wav;
    auto encoded = writeBufferToMemoryBlock(wav, toConstBufferView(source), 44100, 16);
    auto bytes = std::move(*encoded.value);
    // A frame is 4 bytes (two channels of 16 bits), so the claim is 2^31 bytes. The sum is done in
    // unsigned 32 bits, where it fits; in a signed int it would overflow.
    const std::uint32_t claimed = (std::uint32_t { 1 } << 29) * 4;
    auto* data = static_cast<std::uint8_t*>(bytes.getData());
    const std::string text(static_cast<const char*>(bytes.getData()), bytes.getSize());
    const auto chunk = text.find("data");
    for (size_t i = 0; i < 4 && chunk != std::string::npos; ++i) {
        // WAV sizes are little-endian, lowest byte first, so 0x80000000 is stored as 00 00 00 80.
        // The size follows the chunk's four-letter id, hence the offset of 4.
        data[chunk + 4 + i] = static_cast<std::uint8_t>(claimed >> (8 * i));               // the data chunk's size
        // The RIFF size leaves out its own first 8 bytes. The whole file would be chunk + 8 +
        // claimed bytes long, which makes chunk + claimed.
        data[4 + i] = static_cast<std::uint8_t>((claimed + chunk) >> (8 * i));              // the RIFF size
    }
    return bytes;
}

TEST(AudioFiles, DecodingAllocatesNoMoreThanTheBytesHoldOrTheLimitAllows) {
    const auto source = sines(2, 1000, 44100, 441.0, 0.5f);
    const auto hostile = wavClaimingHugeLength(source);
    // The helper returns the bytes unchanged if it finds no data chunk, and the test would then
    // pass without a false length. This makes sure there was one to patch.
    ASSERT_NE(std::string(static_cast<const char*>(hostile.getData()), hostile.getSize()).find("data"), std::string::npos);
    const auto decoded = decodeAudioFileDataWithJuce(hostile);
    ASSERT_TRUE(decoded.ok()) << decoded.error.value_or("");
    const auto& buffer = decoded.value->buffer;
    EXPECT_GE(buffer.getNumSamples(), 1000);
    // The buffer may be no longer than the bytes could fill at 4 bytes a frame, a little over 1000
    // frames, whatever the header claims.
    EXPECT_LE(buffer.getNumSamples(), static_cast<int>(hostile.getSize() / 4));
    EXPECT_NEAR(buffer.getSample(1, 999), source.getSample(1, 999), 1e-4f);

    juce::WavAudioFormat wav;
    const auto honest = *writeBufferToMemoryBlock(wav, toConstBufferView(source), 44100, 16).value;
    // Decoded samples are floats, so the limit counts 1000 * 2 * 4 = 8000 bytes and not the 4000
    // of the 16-bit file. Exactly 8000 is still allowed and 7999 is refused; the message gives the
    // limit in whole MiB, hence 0.
    const size_t samplesBytes = 1000 * 2 * sizeof(float);
    EXPECT_TRUE(decodeAudioFileDataWithJuce(honest, samplesBytes).ok());
    const auto refused = decodeAudioFileDataWithJuce(honest, samplesBytes - 1);
    EXPECT_EQ(refused.error.value_or(""), "Failed to decode audio data: more samples than the limit of 0 MiB");
    const auto refusedSecond = decodeAudioFileData(std::as_bytes(std::span(static_cast<const char*>(honest.getData()), honest.getSize())),
                                                   samplesBytes - 1);
    EXPECT_FALSE(refusedSecond.ok());
}

// Views the block's bytes without copying, so the block must outlive the span and must not be
// resized meanwhile.
std::span<const std::byte> spanOf(const juce::MemoryBlock& block) {
    return std::as_bytes(std::span(static_cast<const char*>(block.getData()), block.getSize()));
}

TEST(AudioFiles, TheSecondDecodingPathOffersMp3WavAndOggOnly) {
    TemporaryFolder temp;
    struct Case { const char* name; int channels; bool decodes; };
    const Case cases[] = {
        { "mono.wav", 1, true }, { "stereo.wav", 2, true }, { "stereo.ogg", 2, true },
        { "stereo.aiff", 2, false }, { "mono.flac", 1, false },
    };
    for (const auto& c : cases) {
        const auto source = sines(c.channels, 4410, 48000, 441.0, 0.5f);
        ASSERT_TRUE(writeBufferToFile(temp / c.name, toConstBufferView(source), 48000, 16).ok()) << c.name;
        const auto bytes = bytesOf(temp / c.name);
        const auto decoded = decodeAudioFileData(spanOf(bytes));
        if (!c.decodes) {
            // Unsupported formats and plain noise get the same text, so a caller cannot tell them
            // apart by the error.
            EXPECT_EQ(decoded.error.value_or(""), "Failed to decode") << c.name;
            continue;
        }
        ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error.value_or("");
        EXPECT_EQ(decoded.value->sampleRate, 48000) << c.name;
        ASSERT_EQ(decoded.value->frames.getNumChannels(), c.channels) << c.name;
        ASSERT_GE(decoded.value->frames.getNumSamples(), 4410) << c.name;
        // Looks at the last channel, so a stereo file that was decoded as its left channel twice
        // would fail. The tolerance is wide enough for Ogg.
        EXPECT_NEAR(decoded.value->frames.getSample(c.channels - 1, 100), source.getSample(c.channels - 1, 100), 0.05f) << c.name;
    }

    juce::MemoryBlock noise(4096);
    juce::Random random(3);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = static_cast<char>(random.nextInt(256));
    EXPECT_EQ(decodeAudioFileData(spanOf(noise)).error.value_or(""), "Failed to decode");

    const auto six = sines(6, 100, 44100, 441.0, 0.5f);
    juce::WavAudioFormat wav;
    juce::MemoryBlock block;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::MemoryOutputStream(block, false), 44100, 6, 16, {}, 0));
    ASSERT_NE(writer, nullptr);
    writer->writeFromAudioSampleBuffer(six, 0, 100);
    // The header gets its final sizes and the memory stream hands over its data only when the
    // writer is destroyed, so this has to come before the block is decoded.
    writer.reset();
    // Too many channels is the one failure here that arrives as an exception and not in the
    // result's error. The JUCE path decodes such a file as its first two channels instead.
    try {
        decodeAudioFileData(spanOf(block));
        ADD_FAILURE() << "six channels decoded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "File contains too many channels");
    }
}

TEST(AudioFiles, TheSecondDecodingPathTrimsMp3EncoderSilence) {
    if (!brisel::test::haveTool("lame"))
        GTEST_SKIP() << "lame is not installed (scripts/setup installs it)";
    TemporaryFolder temp;
    ASSERT_TRUE(encodeMp3(temp, sines(1, 44100, 44100, 441.0, 0.5f)));
    const auto bytes = bytesOf(temp / "out.mp3");
    const auto full = decodeAudioFileDataWithJuce(bytes);
    const auto trimmed = decodeAudioFileData(spanOf(bytes));
    ASSERT_TRUE(full.ok() && trimmed.ok());
    EXPECT_EQ(trimmed.value->frames.getNumChannels(), 1);
    ASSERT_EQ(trimmed.value->frames.getNumSamples(), full.value->buffer.getNumSamples() - 1152);
    // Frame 5000 of the trimmed sound is frame 6152 of the full one. The values must be equal, not
    // just close, so both paths have to decode MP3 to identical samples.
    EXPECT_EQ(trimmed.value->frames.getSample(0, 5000), full.value->buffer.getSample(0, 5000 + 1152));
}

TEST(AudioFiles, WavBitDepthChoosesTheSampleFormat) {
    struct Case { int asked; unsigned bits; bool floating; };
    // Only 24 and 32 are kept as asked, the latter as floating point; 8 and 0 fall back to 16 like
    // 16 itself.
    const Case cases[] = { { 8, 16, false }, { 16, 16, false }, { 24, 24, false }, { 32, 32, true }, { 0, 16, false } };
    TemporaryFolder temp;
    const auto source = sines(2, 100, 44100, 441.0, 0.5f);
    juce::WavAudioFormat wav;
    for (const auto& c : cases) {
        const auto file = temp / "bits.wav";
        ASSERT_TRUE(writeBufferToWav(file.getFullPathName().toStdString(), toConstBufferView(source), 44100, c.asked).ok());
        // The reader takes over the released stream, and the true makes the format delete it if it
        // cannot be opened.
        std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->bitsPerSample, c.bits) << c.asked;
        EXPECT_EQ(reader->usesFloatingPointData, c.floating) << c.asked;
        // The same name is written in each round, so the writer has to replace the old file. A
        // JUCE file stream by itself would start at its end, and the reader would see the first
        // round's header again.
        EXPECT_EQ(reader->lengthInSamples, 100) << c.asked;
    }
}

TEST(AudioFiles, ViewOfOneChannelTwiceIsWrittenAsOneChannel) {
    TemporaryFolder temp;
    juce::AudioBuffer<float> mono = sines(1, 100, 44100, 441.0, 0.5f);
    const auto view = toConstBufferView(mono);
    ASSERT_TRUE(writeBufferToWav((temp / "w.wav").getFullPathName().toStdString(), view, 44100, 16).ok());
    ASSERT_TRUE(writeBufferToFile(temp / "f.flac", view, 44100, 16).ok());
    juce::WavAudioFormat wav;
    const auto memory = writeBufferToMemoryBlock(wav, view, 44100, 16);
    ASSERT_TRUE(memory.ok());
    // All three writers have to recognise the single channel on their own, so each one's output is
    // decoded and checked.
    for (const auto& bytes : { bytesOf(temp / "w.wav"), bytesOf(temp / "f.flac"), *memory.value }) {
        const auto decoded = decodeAudioFileDataWithJuce(bytes);
        ASSERT_TRUE(decoded.ok());
        EXPECT_EQ(decoded.value->buffer.getNumChannels(), 1);
        EXPECT_EQ(decoded.value->buffer.getNumSamples(), 100);
    }
}

TEST(AudioFiles, WritingFailuresNameTheirCauseAndCreateNothing) {
    TemporaryFolder temp;
    const auto source = sines(2, 100, 44100, 441.0, 0.5f);
    const auto view = toConstBufferView(source);

    const auto unknown = writeBufferToFile(temp / "x.xyz", view, 44100, 16);
    EXPECT_EQ(unknown.error, "Failed to find format for file " + (temp / "x.xyz").getFullPathName().toStdString());
    EXPECT_FALSE((temp / "x.xyz").exists());

    // The folder is not created on demand. The two writers report the same cause in different
    // words, and only writeBufferToFile names the path.
    const auto noFolder = temp / "missing/x.wav";
    EXPECT_EQ(writeBufferToFile(noFolder, view, 44100, 16).error,
              "Failed to create output stream for file " + noFolder.getFullPathName().toStdString());
    EXPECT_EQ(writeBufferToWav(noFolder.getFullPathName().toStdString(), view, 44100, 16).error, "Failed to create WAV writer");
    // MP3 is read but never written.
    EXPECT_EQ(writeBufferToFile(temp / "x.mp3", view, 44100, 16).error,
              "Failed to create writer for file " + (temp / "x.mp3").getFullPathName().toStdString());
}

TEST(AudioFiles, DurationIsFramesOverRate) {
    TemporaryFolder temp;
    struct Case { int frames; double expected; };
    for (const auto& c : { Case { 44100, 1000.0 }, Case { 22050, 500.0 }, Case { 0, 0.0 } }) {
        juce::AudioBuffer<float> buffer(1, c.frames);
        // A new buffer's samples are uninitialised until cleared. The case of 0 frames shows that
        // an empty but valid file has a duration of 0 and is not an error.
        buffer.clear();
        ASSERT_TRUE(writeBufferToFile(temp / "d.wav", toConstBufferView(buffer), 44100, 16).ok());
        const auto duration = getAudioFileDurationInMs(temp / "d.wav");
        ASSERT_TRUE(duration.ok()) << duration.error.value_or("");
        EXPECT_DOUBLE_EQ(*duration.value, c.expected);
    }
    const auto missing = temp / "none.wav";
    EXPECT_EQ(getAudioFileDurationInMs(missing).error, "Failed to load file: " + missing.getFullPathName().toStdString());
    EXPECT_EQ(loadAudioFile(missing).error, "Failed to load file: " + missing.getFullPathName().toStdString());
    (temp / "text.wav").replaceWithText("not audio");
    // The file exists but holds no audio, so the failure comes one step later than for a missing
    // file, and here the two functions answer with different texts.
    EXPECT_EQ(getAudioFileDurationInMs(temp / "text.wav").error,
              "Failed to create reader for " + (temp / "text.wav").getFullPathName().toStdString());
    EXPECT_EQ(loadAudioFile(temp / "text.wav").error, "Reader is null");
}

TEST(AudioFiles, StereoizingRewritesOnlyMonoFiles) {
    TemporaryFolder temp;
    const auto mono = sines(1, 1000, 48000, 441.0, 0.5f);
    const auto stereo = sines(2, 1000, 48000, 441.0, 0.5f);
    ASSERT_TRUE(writeBufferToFile(temp / "m.wav", toConstBufferView(mono), 48000, 24).ok());
    ASSERT_TRUE(writeBufferToFile(temp / "s.wav", toConstBufferView(stereo), 48000, 16).ok());
    const auto stereoBefore = bytesOf(temp / "s.wav");

    ASSERT_TRUE(stereoizeIfMono(temp / "s.wav").ok());
    // Identical bytes show that a stereo file is left alone, not decoded and written again with
    // the same sound.
    EXPECT_EQ(bytesOf(temp / "s.wav"), stereoBefore);

    const auto result = stereoizeIfMono(temp / "m.wav");
    ASSERT_TRUE(result.ok()) << result.error.value_or("");
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor((temp / "m.wav").createInputStream().release(), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->numChannels, 2u);
    // The rewritten file must keep the depth and rate of the original; 24 bits would show a fall
    // back to the 16 that other depths get.
    EXPECT_EQ(reader->bitsPerSample, 24u);
    EXPECT_EQ(reader->sampleRate, 48000);
    const auto loaded = loadAudioFile(temp / "m.wav");
    ASSERT_TRUE(loaded.ok());
    EXPECT_NEAR(loaded.value->getSample(1, 100), mono.getSample(0, 100), 1e-6f);
    EXPECT_EQ(temp.folder.getNumberOfChildFiles(juce::File::findFiles), 2);   // no temporary file left
}

TEST(Resampling, FrameCountFollowsTheRatio) {
    struct Case { double from, to; int frames, expected; };
    // The expected count is frames * to / from: 3 frames from 22050 to 44100 give 6. No frames at
    // all is a valid input with an empty result, for which the channel count is left open.
    const Case cases[] = { { 48000, 44100, 48000, 44100 }, { 44100, 48000, 44100, 48000 }, { 22050, 44100, 3, 6 },
                           { 44100, 44100, 1234, 1234 }, { 48000, 44100, 0, 0 } };
    for (const auto& c : cases) {
        const auto source = sines(2, c.frames, c.from, 100.0, 0.5f);
        const auto out = resampleIfNeeded(toConstBufferView(source), { c.from, c.to });
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(out.value->getNumSamples(), c.expected) << c.from << " -> " << c.to;
        if (c.frames > 0)
            EXPECT_EQ(out.value->getNumChannels(), 2);
    }
}

TEST(Resampling, EqualRatesGiveAnExactCopyInNewMemory) {
    const auto mono = sines(1, 500, 44100, 441.0, 0.5f);
    const auto out = resampleIfNeeded(toConstBufferView(mono), { 44100, 44100 });
    ASSERT_TRUE(out.ok());
    ASSERT_EQ(out.value->getNumChannels(), 1);
    // Even with nothing to convert, the caller gets memory of its own and can change or outlive
    // the source. The samples must match exactly, so they may not pass through the resampling
    // filter.
    EXPECT_NE(out.value->getReadPointer(0), mono.getReadPointer(0));
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(out.value->getSample(0, i), mono.getSample(0, i));
}

TEST(Resampling, KeepsASinesFrequencyAndLevel) {
    const auto source = sines(2, 44100, 44100, 1000.0, 0.5f);   // 1 kHz left, 2 kHz right
    const auto out = resampleIfNeeded(toConstBufferView(source), { 44100, 48000 });
    ASSERT_TRUE(out.ok());
    for (int c = 0; c < 2; ++c) {
        const auto* x = out.value->getReadPointer(c);
        // The window leaves out 2000 samples at either end of the 48000, where the filter has no
        // full surroundings to work on. The frequency is measured at the new rate, so samples that
        // were merely relabelled would come out too high.
        EXPECT_NEAR(measuredFrequency(x, 2000, 46000, 48000), 1000.0 * (c + 1), 0.5) << c;
        EXPECT_NEAR(rms(x, 2000, 46000), 0.5 / std::sqrt(2.0), 0.005) << c;
    }
}

TEST(Resampling, RefusesRatesThatAreNotPositive) {
    const auto source = sines(1, 10, 44100, 441.0, 0.5f);
    // NaN fails every ordered comparison, so a check for rate <= 0 alone would let it through; the
    // rate has to be required to be above 0.
    for (double rate : { 0.0, -44100.0, std::nan("") })
        EXPECT_FALSE(resampleIfNeeded(toConstBufferView(source), { rate, 44100 }).ok()) << rate;
}

} // namespace
