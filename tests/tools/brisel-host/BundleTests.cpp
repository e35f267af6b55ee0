// Both real bundles, loaded through the VST3 entry points as a host loads them.

#include "BundleModule.h"
#include "ComponentState.h"
#include "LogWatch.h"
#include "OfflineRender.h"
#include "PluginBundle.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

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
        std::map<std::string, nlohmann::json> classes;
        std::set<std::string> ids;
        for (const auto& entry : info["classes"]) {
            classes[entry["category"].get<std::string>()] = entry;
            ids.insert(entry["cid"].get<std::string>());
            EXPECT_EQ(entry["name"], c.name);
            EXPECT_EQ(entry["vendor"], "Brisel");
            EXPECT_EQ(entry["version"], c.version);
            EXPECT_EQ(entry["subCategories"], c.category);
            EXPECT_EQ(entry["classFlags"], c.flags);
            EXPECT_EQ(entry["sdkVersion"], "VST 3.7.8");
        }
        ASSERT_EQ(info["classes"].size(), 3u) << c.name;
        ASSERT_EQ(classes.size(), 3u) << c.name;
        EXPECT_EQ(ids.size(), 3u) << c.name;
        ASSERT_TRUE(classes.count("Audio Module Class"));
        EXPECT_TRUE(classes.count("Component Controller Class"));
        ASSERT_TRUE(classes.count("Plugin Compatibility Class"));
        // The processor replaces no older class: it names only itself.
        const auto processor = classes["Audio Module Class"]["cid"];
        const nlohmann::json compatibility = { { { "New", processor }, { "Old", nlohmann::json::array({ processor }) } } };
        EXPECT_EQ(classes["Plugin Compatibility Class"]["compatibility"], compatibility) << c.name;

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

// A component and its controller made from the bundle's factory and connected, as a host does it.
class ConnectedInstance {
public:
    explicit ConnectedInstance(const juce::File& bundle) : module(bundle), factory(module.factory()) {
        for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i) {
            Steinberg::PClassInfo info {};
            factory->getClassInfo(i, &info);
            if (std::strcmp(info.category, kVstAudioEffectClass) == 0)
                factory->createInstance(info.cid, Steinberg::Vst::IComponent::iid, reinterpret_cast<void**>(&component));
            if (std::strcmp(info.category, kVstComponentControllerClass) == 0)
                factory->createInstance(info.cid, Steinberg::Vst::IEditController::iid, reinterpret_cast<void**>(&controller));
        }
        if (component == nullptr || controller == nullptr)
            throw HostError("the factory made no component or no controller");
        component->initialize(nullptr);
        controller->initialize(nullptr);
        component->queryInterface(Steinberg::Vst::IConnectionPoint::iid, reinterpret_cast<void**>(&componentPoint));
        controller->queryInterface(Steinberg::Vst::IConnectionPoint::iid, reinterpret_cast<void**>(&controllerPoint));
        componentPoint->connect(controllerPoint);
        controllerPoint->connect(componentPoint);
    }
    ~ConnectedInstance() {
        componentPoint->disconnect(controllerPoint);
        controllerPoint->disconnect(componentPoint);
        componentPoint->release();
        controllerPoint->release();
        controller->terminate();
        component->terminate();
        controller->release();
        component->release();
        factory->release();
    }

    Steinberg::Vst::IEditController& editController() const { return *controller; }

private:
    BundleModule module;
    Steinberg::IPluginFactory* factory;
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    Steinberg::Vst::IConnectionPoint* componentPoint = nullptr;
    Steinberg::Vst::IConnectionPoint* controllerPoint = nullptr;
};

TEST_F(Bundles, MidiControllerAssignmentsAnswerOnlyChannelsAndControllersThatExist) {
    ConnectedInstance instance(instrument);
    Steinberg::Vst::IMidiMapping* mapping = nullptr;
    instance.editController().queryInterface(Steinberg::Vst::IMidiMapping::iid, reinterpret_cast<void**>(&mapping));
    ASSERT_NE(mapping, nullptr);

    struct Case { Steinberg::int16 channel; Steinberg::int16 controller; bool assigned; };
    const Case cases[] = {
        { 0, 0, true }, { 15, 129, true }, { 3, 7, true },   // 16 channels of 130 controllers each
        { 16, 0, false }, { 0, 130, false }, { -1, 0, false }, { 0, -1, false }, { 32767, 32767, false },
    };
    std::set<Steinberg::Vst::ParamID> parameters;
    for (const auto& c : cases) {
        Steinberg::Vst::ParamID id = 0xdeadbeef;
        const auto answer = mapping->getMidiControllerAssignment(0, c.channel, c.controller, id);
        EXPECT_EQ(answer, c.assigned ? Steinberg::kResultTrue : Steinberg::kResultFalse) << c.channel << "/" << c.controller;
        if (c.assigned)
            parameters.insert(id);
        else
            EXPECT_EQ(id, 0xdeadbeefu) << c.channel << "/" << c.controller;
    }
    EXPECT_EQ(parameters.size(), 3u);   // each controller has a parameter of its own
    mapping->release();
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

// Restoring a chunk and then preparing builds the stored graph once, in one runtime: every render of
// the same chunk starts the graph at the first sample (its fade-in included) and is identical.
TEST_F(Bundles, RendersOfARestoredChunkAreIdenticalAndApplyTheGraphOnce) {
    const std::string graph = "[[0,1,\"root\"],[0,2,\"root\"],[0,3,\"phasor\"],[0,4,\"const\"],[0,5,\"mul\"],"
                              "[3,4,\"value\",440],[2,3,4,0],[0,6,\"const\"],[3,6,\"value\",0.5],[2,5,3,0],[2,5,6,0],"
                              "[2,1,5,0],[2,2,5,0],[3,1,\"channel\",0],[3,2,\"channel\",1],[4,[1,2]],[5]]";
    const nlohmann::json chunk = { { "appState", nullptr }, { "graphState", graph } };
    juce::TemporaryFile out(".wav");
    for (const auto& bundle : { instrument, analyzer }) {
        const auto logFile = editionLogFile(load(bundle)->getName());
        juce::MemoryBlock first;
        for (int run = 0; run < 20; ++run) {
            const auto logStart = logFile.getSize();
            {
                auto instance = load(bundle);
                setComponentChunk(*instance, block(chunk.dump()));
                RenderOptions options;
                options.output = out.getFile();
                options.seconds = 1.5;
                options.sampleRate = 48000;
                options.blockSize = 512;
                renderToWav(*instance, options);
                // Whatever the plug-in's message thread still has to do happens before it is unloaded.
                juce::Thread::sleep(20);
            }
            juce::MemoryBlock rendered;
            ASSERT_TRUE(out.getFile().loadFileAsData(rendered));
            if (run == 0)
                first = rendered;
            EXPECT_TRUE(rendered == first) << bundle.getFileName() << " run " << run;

            const auto added = logFile.loadFileAsString().substring(static_cast<int>(logStart));
            juce::StringArray lines;
            lines.addLines(added);
            int applied = 0;
            for (const auto& line : lines) {
                EXPECT_FALSE(line.contains("[warning]")) << line;
                applied += line.contains("Re-applied stored graph instructions") ? 1 : 0;
            }
            EXPECT_EQ(applied, 1) << bundle.getFileName() << " run " << run;
        }
        // The graph starts at the first sample: a ramp of 440 Hz under a fade-in from 0.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(out.getFile()));
        ASSERT_NE(reader, nullptr);
        juce::AudioBuffer<float> audio(2, 48000);
        reader->read(&audio, 0, 48000, 0, true, true);
        EXPECT_EQ(audio.getSample(0, 0), 0.0f);
        EXPECT_NEAR(audio.getMagnitude(0, 24000, 24000), 0.5f, 1e-2f);
    }
}

// Runs the host program; answers its exit code and what it printed on both streams.
std::pair<juce::uint32, juce::String> runHost(const juce::StringArray& arguments) {
    juce::ChildProcess child;
    if (!child.start(arguments, juce::ChildProcess::wantStdErr | juce::ChildProcess::wantStdOut))
        return { 255u, "cannot start " + arguments[0] };
    const auto output = child.readAllProcessOutput();
    if (!child.waitForProcessToFinish(20000))
        return { 254u, output };
    return { child.getExitCode(), output };
}

// A graph that loops the resource "tone" on both outputs.
constexpr const char* resourceGraph = "[[0,1,\"root\"],[0,2,\"root\"],[0,3,\"sample\"],[0,4,\"const\"],[0,5,\"const\"],"
                                      "[3,3,\"path\",\"tone\"],[3,3,\"mode\",\"loop\"],[3,4,\"value\",1],[3,5,\"value\",1],"
                                      "[2,3,4,0],[2,3,5,0],[2,1,3,0],[2,2,3,0],[3,1,\"channel\",0],[3,2,\"channel\",1],[4,[1,2]],[5]]";

class OfflineCommand : public ::testing::Test {
protected:
    void SetUp() override {
        folder.createDirectory();
        graph.replaceWithText(resourceGraph);
        // A second of a steady 0.25 at 22.05 kHz, mono 16-bit: exactly representable, resampled on load.
        juce::AudioBuffer<float> tone(1, 22050);
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample(0, i, 0.25f);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(toneFile.createOutputStream().release(), 22050, 1, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(tone, 0, tone.getNumSamples()));
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::StringArray offline(const juce::File& out, const juce::String& resource) const {
        juce::StringArray arguments { BRISEL_HOST_PROGRAM, "offline", "--graph", graph.getFullPathName(), "--seconds", "0.5",
                                      "--out", out.getFullPathName() };
        if (resource.isNotEmpty())
            arguments.addArray({ "--resource", resource });
        return arguments;
    }

    juce::File folder { juce::File::createTempFile("offline") };
    juce::File graph = folder.getChildFile("graph.json");
    juce::File toneFile = folder.getChildFile("tone.wav");
};

TEST_F(OfflineCommand, RendersTheGraphWithItsResourcesWithoutABundle) {
    const auto out = folder.getChildFile("out.wav");
    const auto [code, output] = runHost(offline(out, "tone=" + toneFile.getFullPathName()));
    ASSERT_EQ(code, 0u) << output;
    const auto report = nlohmann::json::parse(output.toStdString());
    EXPECT_EQ(report["out"], out.getFullPathName().toStdString());
    EXPECT_EQ(report["frames"], 22050);
    EXPECT_EQ(report["sampleRate"], 44100.0);
    EXPECT_EQ(report["channels"], 2);
    EXPECT_EQ(report["bitsPerSample"], 24);
    EXPECT_NEAR(report["peak"].get<double>(), 0.25, 1e-3);
}

TEST_F(OfflineCommand, ExitsWithTheRenderersErrorAndWritesNothing) {
    const auto out = folder.getChildFile("out.wav");
    const auto corrupt = folder.getChildFile("corrupt.wav");
    corrupt.replaceWithText("RIFF, but nothing after it");
    struct Case { juce::String resource; juce::String expected; };
    const Case cases[] = {
        { "tone=" + corrupt.getFullPathName(), "brisel-host: Failed to decode audio resource: " + corrupt.getFullPathName() },
        { "tone=" + folder.getChildFile("missing.wav").getFullPathName(), "brisel-host: Failed to load audio resource file: " },
        { "tone", "brisel-host: a resource is given as NAME=FILE: tone" },
        { "=" + toneFile.getFullPathName(), "brisel-host: a resource is given as NAME=FILE" },
    };
    for (const auto& c : cases) {
        const auto [code, output] = runHost(offline(out, c.resource));
        EXPECT_EQ(code, 1u) << c.resource;
        EXPECT_TRUE(output.startsWith(c.expected)) << output;
        EXPECT_FALSE(out.exists()) << c.resource;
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
        const auto [code, output] = runHost(c.arguments);
        EXPECT_NE(code, 0u) << c.arguments.joinIntoString(" ");
        EXPECT_TRUE(output.contains(c.expected)) << output;
    }
}

} // namespace
