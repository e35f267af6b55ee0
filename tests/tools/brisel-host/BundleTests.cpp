// Both real bundles, loaded through the VST3 entry points as a host loads them.

#include "ComponentState.h"
#include "OfflineRender.h"
#include "PluginBundle.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace {

using namespace brisel::host;

const juce::File instrument { juce::File(BRISEL_INSTRUMENT_BUNDLE).getLinkedTarget() };
const juce::File analyzer { juce::File(BRISEL_ANALYZER_BUNDLE).getLinkedTarget() };

// Every test runs with its own data folder, so the log file can be checked.
class Bundles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dataHome = std::make_unique<juce::TemporaryFile>();
        dataHome->getFile().createDirectory();
        setenv("XDG_DATA_HOME", dataHome->getFile().getFullPathName().toRawUTF8(), 1);
    }
    static void TearDownTestSuite() {
        dataHome->getFile().deleteRecursively();
        dataHome.reset();
    }

    std::unique_ptr<juce::AudioPluginInstance> load(const juce::File& bundle) {
        return loadPlugin(formats, bundle, 48000, 512);
    }
    static juce::MemoryBlock block(const std::string& text) { return juce::MemoryBlock(text.data(), text.size()); }

    static inline std::unique_ptr<juce::TemporaryFile> dataHome;
    juce::AudioPluginFormatManager formats;

    void SetUp() override { formats.addFormat(new juce::VST3PluginFormat()); }
};

TEST_F(Bundles, ReportTheEditionSettings) {
    struct Case { juce::File bundle; const char* name; const char* version; const char* category; int flags; bool mono; bool midi; };
    const Case cases[] = {
        { instrument, "Brisel Pellix", "0.4.0", "Instrument", 2, false, true },
        { analyzer, "Brisel Pellix Listener", "0.0.2", "Fx|Analyzer", 0, true, false },
    };
    for (const auto& c : cases) {
        const auto info = nlohmann::json::parse(classInfoJson(c.bundle));
        EXPECT_EQ(info["vendor"], "Brisel");
        std::set<std::string> categories;
        for (const auto& entry : info["classes"]) {
            categories.insert(entry["category"].get<std::string>());
            EXPECT_EQ(entry["name"], c.name);
            EXPECT_EQ(entry["version"], c.version);
            EXPECT_EQ(entry["subCategories"], c.category);
            EXPECT_EQ(entry["classFlags"], c.flags);
            EXPECT_EQ(entry["sdkVersion"], "VST 3.7.8");
        }
        EXPECT_TRUE(categories.count("Audio Module Class"));
        EXPECT_TRUE(categories.count("Component Controller Class"));

        auto instance = load(c.bundle);
        const auto buses = nlohmann::json::parse(busInfoJson(*instance));
        EXPECT_EQ(buses["inputs"][0]["name"], "Input");
        EXPECT_EQ(buses["outputs"][0]["name"], "Output");
        EXPECT_EQ(buses["outputs"][0]["channels"], 2);
        EXPECT_TRUE(buses["stereoSupported"].get<bool>());
        EXPECT_EQ(buses["monoSupported"].get<bool>(), c.mono) << c.name;
        EXPECT_EQ(buses["acceptsMidi"].get<bool>(), c.midi) << c.name;
    }
}

TEST_F(Bundles, StateChunkRoundTripsByteForByteAndIgnoredChunksChangeNothing) {
    for (const auto& bundle : { instrument, analyzer }) {
        auto instance = load(bundle);
        EXPECT_EQ(getComponentChunk(*instance).toString(), R"({"appState":null,"graphState":""})");

        const std::string chunk = "{\"appState\":{\"n\":[1,2.5],\"name\":\"\xc3\xa9t\xc3\xa9\"},\"graphState\":\"[[5]]\"}";
        setComponentChunk(*instance, block(chunk));
        EXPECT_EQ(getComponentChunk(*instance), block(chunk));

        const std::string deep = std::string(100000, '[') + std::string(100000, ']');
        for (const auto& ignored : { std::string("not json"), deep }) {
            setComponentChunk(*instance, block(ignored));
            EXPECT_EQ(getComponentChunk(*instance), block(chunk));
        }
    }
}

TEST_F(Bundles, TwoInstancesKeepSeparateState) {
    auto first = load(instrument);
    auto second = load(instrument);
    setComponentChunk(*first, block(R"({"appState":1,"graphState":""})"));
    EXPECT_EQ(getComponentChunk(*second).toString(), R"({"appState":null,"graphState":""})");
    EXPECT_EQ(getComponentChunk(*first).toString(), R"({"appState":1,"graphState":""})");
}

TEST_F(Bundles, WriteTheLogIntoTheEditionsDataFolder) {
    load(instrument);
    load(analyzer);
    const auto brisel = dataHome->getFile().getChildFile("Brisel");
    EXPECT_TRUE(brisel.getChildFile("Pellix/logs/log.txt").existsAsFile());
    EXPECT_TRUE(brisel.getChildFile("Pellix Listener/logs/log.txt").existsAsFile());
    EXPECT_TRUE(brisel.getChildFile("Pellix/logs/log.txt").loadFileAsString().contains("][info] plugin_rs: Logging initialized with level: TRACE"));
}

TEST_F(Bundles, PlayTheGraphThatTheStateChunkCarries) {
    const std::string graph = "[[0,1,\"root\"],[0,2,\"root\"],[0,3,\"const\"],[2,1,3,0],[2,2,3,0],"
                              "[3,1,\"channel\",0],[3,2,\"channel\",1],[3,3,\"value\",0.5],[4,[1,2]],[5]]";
    const nlohmann::json chunk = { { "appState", nullptr }, { "graphState", graph } };
    juce::TemporaryFile out(".wav");
    for (const auto& bundle : { instrument, analyzer }) {
        auto instance = load(bundle);
        setComponentChunk(*instance, block(chunk.dump()));
        RenderOptions options;
        options.output = out.getFile();
        options.seconds = 0.5;
        options.sampleRate = 48000;
        options.blockSize = 256;
        const auto result = renderToWav(*instance, options);
        EXPECT_EQ(result.frames, 24000);
        EXPECT_FLOAT_EQ(result.peak, 0.5f);   // after the root's fade-in

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(out.getFile()));
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->bitsPerSample, 32u);
        EXPECT_TRUE(reader->usesFloatingPointData);
        EXPECT_EQ(reader->lengthInSamples, 24000);
        EXPECT_EQ(reader->numChannels, 2u);
    }
}

TEST(BundleErrors, RefuseWhatIsNoBundle) {
    juce::TemporaryFile plain(".vst3");
    plain.getFile().replaceWithText("x");
    EXPECT_THROW(bundleBinary(juce::File("/no/such.vst3")), HostError);
    EXPECT_THROW(bundleBinary(plain.getFile()), HostError);
    EXPECT_THROW(bundleBinary(juce::File::getSpecialLocation(juce::File::tempDirectory)), HostError);
}

TEST(HostProgram, ExitsWithOneClearLineOnBadInput) {
    juce::TemporaryFile missingChunk;
    const juce::String program = BRISEL_HOST_PROGRAM;
    struct Case { juce::StringArray arguments; const char* expected; };
    const Case cases[] = {
        { { program, "info", "/no/such.vst3" }, "brisel-host: no such bundle" },
        { { program, "state", instrument.getFullPathName(), "--set", missingChunk.getFile().getFullPathName() }, "brisel-host: cannot read the chunk file" },
        { { program, "render", instrument.getFullPathName(), "--out", "/tmp/x.wav", "--block", "0" }, "brisel-host: the block size" },
        { { program, "frobnicate" }, "" },
    };
    for (const auto& c : cases) {
        juce::ChildProcess child;
        ASSERT_TRUE(child.start(c.arguments, juce::ChildProcess::wantStdErr | juce::ChildProcess::wantStdOut));
        const auto output = child.readAllProcessOutput();
        EXPECT_TRUE(child.waitForProcessToFinish(20000));
        EXPECT_NE(child.getExitCode(), 0u) << c.arguments.joinIntoString(" ");
        EXPECT_TRUE(output.contains(c.expected)) << output;
    }
}

} // namespace
