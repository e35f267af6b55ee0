/*
 * Renders instruction batches to WAV files through renderGraphToFile, then checks what reads back
 * from disk or, on failure, the exact error text and the absence of output. The tests go through
 * render(), which pairs the result with an open reader; the stop test calls renderGraphToFile
 * itself because it has to set a flag on the parameters. Each test works in its own
 * TemporaryFolder, so checks on existing files and file counts concern that test's renders alone.
 */
#include "AudioFileTestSupport.h"
#include "ClientBatches.h"

#include <plugin-core/nodes/AudioFileHelpers.h>
#include <plugin-core/nodes/OfflineRender.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace brisel;
using namespace brisel::test;

// The reader is null after a failed render and also when the output cannot be opened as WAV, so
// tests assert on both members before dereferencing it.
struct Rendered {
    juce::Result result;
    std::unique_ptr<juce::AudioFormatReader> reader;
};

Rendered render(const juce::File& out, const std::string& batch, double durationMs,
                const std::unordered_map<std::string, std::string>& resources = {}) {
    const auto path = out.getFullPathName().toStdString();
    auto result = renderGraphToFile(resources, { path, batch, durationMs });
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader;
    // A file is opened only after success, so an older file left at the path is not taken for
    // output. The released stream passes to the reader, and the true argument deletes it if no
    // reader can be made.
    if (result.wasOk())
        reader.reset(wav.createReaderFor(out.createInputStream().release(), true));
    return { result, std::move(reader) };
}

TEST(OfflineRender, ClientBatchRendersAs44kStereo24BitWav) {
    TemporaryFolder temp;
    const auto rendered = render(temp / "tones.wav", renderBatches().at("tones"), 1000);
    ASSERT_TRUE(rendered.result.wasOk()) << rendered.result.getErrorMessage();
    ASSERT_NE(rendered.reader, nullptr);
    EXPECT_EQ(rendered.reader->sampleRate, 44100);
    EXPECT_EQ(rendered.reader->numChannels, 2u);
    EXPECT_EQ(rendered.reader->bitsPerSample, 24u);
    // This has to stop the test on a mismatch, since the reads and measurements below assume
    // exactly 44100 frames.
    ASSERT_EQ(rendered.reader->lengthInSamples, 44100);

    juce::AudioBuffer<float> audio(2, 44100);
    ASSERT_TRUE(rendered.reader->read(&audio, 0, 44100, 0, true, true));
    // After the roots' 20 ms fade-in: 441 Hz at 0.5 left, 882 Hz at 0.25 right.
    const double expected[2][2] = { { 441, 0.5 }, { 882, 0.25 } };
    for (int c = 0; c < 2; ++c) {
        EXPECT_NEAR(measuredFrequency(audio.getReadPointer(c), 4410, 44100, 44100), expected[c][0], 0.5) << c;
        // A sine's RMS is its amplitude over the square root of 2, so about 0.354 left and 0.177
        // right. Measuring from sample 4410 (100 ms) keeps the fade-in, 882 samples long, out of
        // the figure.
        EXPECT_NEAR(rms(audio.getReadPointer(c), 4410, 44100), expected[c][1] / std::sqrt(2.0), 1e-3) << c;
    }
}

TEST(OfflineRender, DurationGivesTheFrameCountTruncated) {
    struct Case { double ms; juce::int64 frames; };
    // Frames are ms times 44.1 with the fraction dropped: 5.8 ms gives 255.78, hence 255, where
    // rounding would give 256. Zero duration must still yield a readable WAV.
    const Case cases[] = { { 0, 0 }, { 10, 441 }, { 0.03, 1 }, { 1000, 44100 }, { 5.8, 255 } };
    TemporaryFolder temp;
    for (const auto& c : cases) {
        // The reader goes out of scope on each pass, closing n.wav before the next render replaces
        // it.
        const auto rendered = render(temp / "n.wav", renderBatches().at("tones"), c.ms);
        ASSERT_TRUE(rendered.result.wasOk()) << c.ms << ": " << rendered.result.getErrorMessage();
        ASSERT_NE(rendered.reader, nullptr) << c.ms;
        EXPECT_EQ(rendered.reader->lengthInSamples, c.frames) << c.ms;
    }
}

TEST(OfflineRender, ResourcesArePlayedAtTheRenderRate) {
    TemporaryFolder temp;
    const auto tone = sines(2, 48000, 48000, 441.0, 0.5f);   // 441 Hz left, 882 Hz right, at 48 kHz
    ASSERT_TRUE(writeBufferToFile(temp / "tone.wav", toConstBufferView(tone), 48000, 24).ok());
    // The "out" folder does not exist yet, so this also relies on the render creating it. Played
    // without resampling, the 48 kHz tone would come out at 441 * 44100 / 48000, about 405 Hz.
    const auto rendered = render(temp / "out/r.wav", renderBatches().at("resource"), 500,
                                 { { "tone", (temp / "tone.wav").getFullPathName().toStdString() } });
    ASSERT_TRUE(rendered.result.wasOk()) << rendered.result.getErrorMessage();
    ASSERT_NE(rendered.reader, nullptr);
    juce::AudioBuffer<float> audio(2, 22050);
    ASSERT_TRUE(rendered.reader->read(&audio, 0, 22050, 0, true, true));
    // "sample" plays channel 0 on both outputs; a rate error would shift the 441 Hz.
    EXPECT_NEAR(measuredFrequency(audio.getReadPointer(1), 2205, 22050, 44100), 441.0, 0.5);
}

TEST(OfflineRender, FailuresNameTheirCauseAndWriteNothing) {
    TemporaryFolder temp;
    (temp / "noise.wav").replaceWithText("not audio at all");
    const auto missing = (temp / "none.wav").getFullPathName().toStdString();
    const auto noise = (temp / "noise.wav").getFullPathName().toStdString();
    const auto& tones = renderBatches().at("tones");
    struct Case { std::string batch; double ms; std::unordered_map<std::string, std::string> resources; std::string error; };
    // Messages are compared whole, including the path as it was given. NaN has its own case
    // because every ordered comparison with it is false, so a plain below-or-above test would let
    // it through.
    const Case cases[] = {
        { "{}", 10, {}, "Failed to parse graph instructions" },
        { "not json", 10, {}, "Failed to parse graph instructions" },
        { R"([[0, 1, "no-such-type"]])", 10, {}, "Failed to apply graph instructions: Node type not recognized" },
        { R"([[0, 1, "const"], [3, 1, "value", "loud"]])", 10, {},
          "Failed to apply graph instructions: Invalid value type for the given node property" },
        { tones, 10, { { "a", missing } }, "Failed to load audio resource file: " + missing },
        { tones, 10, { { "a", temp.folder.getFullPathName().toStdString() } },
          "Failed to load audio resource file: " + temp.folder.getFullPathName().toStdString() },
        { tones, 10, { { "a", "relative.wav" } }, "Failed to load audio resource file: relative.wav" },
        { tones, 10, { { "a", noise } },
          "Failed to decode audio resource: " + noise + " - Failed to create audio format reader for data" },
        { tones, -1, {}, "Failed to render: the duration must be between 0 and 3600000 ms" },
        { tones, std::nan(""), {}, "Failed to render: the duration must be between 0 and 3600000 ms" },
        { tones, 3600001, {}, "Failed to render: the duration must be between 0 and 3600000 ms" },
        { tones, std::numeric_limits<double>::infinity(), {}, "Failed to render: the duration must be between 0 and 3600000 ms" },
    };
    for (const auto& c : cases) {
        const auto out = temp / "new-folder/out.wav";
        const auto rendered = render(out, c.batch, c.ms, c.resources);
        EXPECT_EQ(rendered.result.getErrorMessage().toStdString(), c.error) << c.batch.substr(0, 20) << " " << c.ms;
        // The folder is shared by all cases, so one that creates it makes the later ones fail here
        // too.
        EXPECT_FALSE(out.getParentDirectory().exists()) << c.error;
    }
}

TEST(OfflineRender, UnwritableOutputIsAnError) {
    TemporaryFolder temp;
    (temp / "file").replaceWithText("a plain file where a folder should be");
    // The batch and duration are valid, so the render gets as far as opening its output, which
    // cannot exist beneath a plain file.
    const auto rendered = render(temp / "file/out.wav", renderBatches().at("tones"), 10);
    EXPECT_EQ(rendered.result.getErrorMessage(), "Failed to create WAV writer");
}

TEST(OfflineRender, ExistingFileIsReplacedOnlyBySuccess) {
    TemporaryFolder temp;
    const auto out = temp / "out.wav";
    out.replaceWithText("old");
    // The failing render has to come first, while the old content is still there to be preserved.
    ASSERT_FALSE(render(out, "{}", 10).result.wasOk());
    EXPECT_EQ(out.loadFileAsString(), "old");
    const auto rendered = render(out, renderBatches().at("tones"), 10);
    ASSERT_TRUE(rendered.result.wasOk());
    ASSERT_NE(rendered.reader, nullptr);
    EXPECT_EQ(rendered.reader->lengthInSamples, 441);
    EXPECT_EQ(temp.folder.getNumberOfChildFiles(juce::File::findFiles), 1);   // no temporary file left
}

TEST(OfflineRender, StopFlagEndsTheRenderWithoutAFile) {
    TemporaryFolder temp;
    const auto out = temp / "out.wav";
    // Set before the call, so the outcome does not depend on timing. The parameters keep only its
    // address, so it must outlive the render.
    const std::atomic<bool> stop { true };
    const auto path = out.getFullPathName().toStdString();
    RenderGraphParams params { path, renderBatches().at("tones"), 60000 };
    params.stop = &stop;
    EXPECT_EQ(renderGraphToFile({}, params).getErrorMessage(), "Failed to render: stopped");
    EXPECT_FALSE(out.exists());
    EXPECT_EQ(temp.folder.getNumberOfChildFiles(juce::File::findFiles), 0);
}

} // namespace
