/*
 * Renders audio graphs to WAV files through the page function and checks the answer, the file and
 * the refusals. RenderFixture points the user data folder at a temporary directory before it
 * builds the page, so relative paths resolve inside that directory. Its render() packs the four
 * arguments as JSON, starts the call and pumps the message loop until the answer comes. Output has
 * to stay inside the user files folder, whereas a resource may also be read from an absolute path
 * elsewhere.
 */
#include "PageFixture.h"
#include "ScopedEnv.h"

#include "../nodes/ClientBatches.h"

#include <MessageLoop.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace {

using namespace brisel::test;

// The page's user files folder inside a temporary data folder.
struct RenderFixture {
    // The order of the members matters: the environment variable must be set from this folder
    // before the page's processor is constructed further down.
    juce::TemporaryFile data;
    ScopedEnv xdg { "XDG_DATA_HOME", data.getFile().getFullPathName().toStdString() };
    juce::File userFiles = data.getFile().getChildFile("Brisel/Plug-in");
    PageFixture page;
    ~RenderFixture() { data.getFile().deleteRecursively(); }

    std::shared_ptr<Answer> render(const choc::value::Value& path, const choc::value::Value& batch,
                                   const choc::value::Value& length, const choc::value::Value& resources) {
        auto args = choc::value::createEmptyArray();
        // Pointers are listed because an initializer list of values would copy each graph and
        // resource object.
        for (const auto* v : { &path, &batch, &length, &resources })
            args.addArrayElement(*v);
        auto answer = page.start("__renderElementaryGraphToFile__", choc::json::toString(args));
        EXPECT_TRUE(pumpUntil([&] { return answer->answered; }, std::chrono::seconds(20)));
        return answer;
    }
};

choc::value::Value object(std::initializer_list<std::pair<const char*, choc::value::Value>> members) {
    auto o = choc::value::createObject("");
    for (const auto& [name, value] : members)
        o.setMember(name, value);
    return o;
}

TEST(RenderBinding, WritesTheFileInsideTheUserFilesAndAnswersItsPath) {
    RenderFixture f;
    const auto& tones = renderBatches().at("tones");
    const auto answer = f.render("renders/a.wav", tones, 10.5, object({}));   // a fractional length stays unrounded
    ASSERT_EQ(answer->error, "");
    const auto file = f.userFiles.getChildFile("renders/a.wav");
    EXPECT_EQ(answer->value, choc::json::toString(choc::value::Value(file.getFullPathName().toStdString())));
    juce::WavAudioFormat wav;
    // The reader takes over the stream, hence the release(); the flag has it deleted even if no
    // reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
    ASSERT_NE(reader, nullptr);
    // A length cut to 10 ms would give 441 frames and one rounded up to 11 ms 485, so 463 shows
    // that the fraction was used.
    EXPECT_EQ(reader->lengthInSamples, 463);   // 10.5 ms at 44.1 kHz is 463.05 frames
}

TEST(RenderBinding, BadArgumentsAndPathsAreRefusedAndNothingIsWritten) {
    RenderFixture f;
    const auto& tones = renderBatches().at("tones");
    const auto notObject = choc::value::createEmptyArray();
    struct Case { choc::value::Value path, batch, length, resources; std::string error; };
    // The special files among the resources matter: /dev/zero never ends, and /proc/self/status
    // reports a size of zero although it has content, so neither can be loaded by its size. A
    // relative resource that climbs out of the folder is refused as a path, while /etc/passwd is
    // opened and fails only at decoding. An output path that is not text counts as a bad path, not
    // as a type error.
    const Case cases[] = {
        { "..", tones, 10, object({}), "Invalid file path" },
        { "a/../../x.wav", tones, 10, object({}), "Invalid file path" },
        { "/tmp/outside.wav", tones, 10, object({}), "Invalid file path" },
        { "", tones, 10, object({}), "Invalid file path" },
        { 5, tones, 10, object({}), "Invalid file path" },
        { "a.wav", 5, 10, object({}), "Invalid arguments: Value is not a string" },
        { "a.wav", tones, "10", object({}), "Invalid arguments: Value is not an int64" },
        { "a.wav", tones, 10, notObject, "Invalid arguments: This value is not an object" },
        { "a.wav", tones, 10, object({ { "x", 5 } }), "Invalid arguments: Value is not a string" },
        { "a.wav", tones, 10, object({ { "x", "/etc/passwd" } }),
          "Failed to decode audio resource: /etc/passwd - Failed to create audio format reader for data" },
        { "a.wav", tones, 10, object({ { "x", "/dev/zero" } }), "Failed to load audio resource file: /dev/zero" },
        { "a.wav", tones, 10, object({ { "x", "/proc/self/status" } }), "Failed to load audio resource file: /proc/self/status" },
        { "a.wav", tones, 10, object({ { "x", "../../../../x.wav" } }), "Invalid file path" },
        { "a.wav", "{}", 10, object({}), "Failed to parse graph instructions" },
        { "a.wav", tones, -5, object({}), "Failed to render: the duration must be between 0 and 3600000 ms" },
    };
    for (const auto& c : cases) {
        const auto answer = f.render(c.path, c.batch, c.length, c.resources);
        EXPECT_EQ(answer->error, c.error) << choc::json::toString(c.path) << " " << choc::json::toString(c.resources);
    }
    // The cases that get past the output path all name a.wav, so this one check covers them.
    EXPECT_FALSE(f.userFiles.getChildFile("a.wav").exists());
    EXPECT_FALSE(juce::File("/tmp/outside.wav").exists());

    EXPECT_EQ(f.page.call("__renderElementaryGraphToFile__", R"(["a.wav", "[]", 10])").error, "Invalid arguments");
}

TEST(RenderBinding, ResourcesInsideTheUserFilesOrAnywhereElseArePlayed) {
    RenderFixture f;
    f.userFiles.getChildFile("audio").createDirectory();
    // 4410 frames at 44.1 kHz are 100 ms, ten times the length rendered below.
    juce::AudioBuffer<float> tone(1, 4410);
    for (int i = 0; i < 4410; ++i)
        tone.setSample(0, i, 0.5f);
    {
        juce::WavAudioFormat wav;
        auto* stream = new juce::FileOutputStream(f.userFiles.getChildFile("audio/tone.wav"));
        // Once created, the writer owns the stream. It must be destroyed at the end of this block,
        // which completes the WAV header and closes the file, before the render reads it.
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream, 44100, 1, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        writer->writeFromAudioSampleBuffer(tone, 0, 4410);
    }
    const auto answer = f.render("out.wav", renderBatches().at("resource"), 10, object({ { "tone", "audio/tone.wav" } }));
    EXPECT_EQ(answer->error, "");
    EXPECT_TRUE(f.userFiles.getChildFile("out.wav").existsAsFile());

    const juce::TemporaryFile music(".wav");   // outside every base folder
    ASSERT_TRUE(f.userFiles.getChildFile("audio/tone.wav").copyFileTo(music.getFile()));
    const auto absolute = music.getFile().getFullPathName().toStdString();
    // The same tone is now given by absolute path. Only the resource lies outside; the output is
    // still relative to the user files folder.
    EXPECT_EQ(f.render("elsewhere.wav", renderBatches().at("resource"), 10, object({ { "tone", absolute } }))->error, "");
    EXPECT_TRUE(f.userFiles.getChildFile("elsewhere.wav").existsAsFile());
}

} // namespace
