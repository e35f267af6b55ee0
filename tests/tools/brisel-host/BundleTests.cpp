// Both real bundles, loaded through the VST3 entry points as a host loads them.

#include "BundleModule.h"
#include "ComponentState.h"
#include "HostProgram.h"
#include "LogWatch.h"
#include "OfflineRender.h"
#include "PluginBundle.h"
#include "RampPlayHead.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <WavFile.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include <unistd.h>

namespace {

using namespace brisel::host;
using brisel::test::readWav;
using brisel::test::runHost;

// BRISEL_INSTRUMENT_BUNDLE and BRISEL_ANALYZER_BUNDLE may be links. getLinkedTarget gives the
// bundle a link points to, or the path itself when it is no link.
const juce::File instrument { juce::File(BRISEL_INSTRUMENT_BUNDLE).getLinkedTarget() };
const juce::File analyzer { juce::File(BRISEL_ANALYZER_BUNDLE).getLinkedTarget() };

// Every test runs with its own data folder, so the log file can be checked.
class Bundles : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, so all of its tests share one data folder and
    // log lines pile up across them. The variable has to be set before any plug-in is loaded into
    // this process.
    static void SetUpTestSuite() {
        // TemporaryFile only picks an unused name; the next line turns that name into a directory.
        dataHome = std::make_unique<juce::TemporaryFile>();
        dataHome->getFile().createDirectory();
        setenv("XDG_DATA_HOME", dataHome->getFile().getFullPathName().toRawUTF8(), 1);
    }
    static void TearDownTestSuite() {
        // The contents go first, because TemporaryFile deletes a plain file or an empty directory
        // but not a filled one.
        dataHome->getFile().deleteRecursively();
        dataHome.reset();
    }

    // Always prepares for 48 kHz and blocks of 512; a test that renders otherwise says so in its
    // RenderOptions. The caller owns the instance.
    std::unique_ptr<juce::AudioPluginInstance> load(const juce::File& bundle) {
        return loadPlugin(formats, bundle, 48000, 512);
    }
    // Copies the bytes without a terminating zero, which the byte-for-byte comparisons of chunks
    // rely on.
    static juce::MemoryBlock block(const std::string& text) { return juce::MemoryBlock(text.data(), text.size()); }

    // Renders half a second at 48 kHz in blocks of 256 of a new instance given a chunk of the graph.
    RenderResult renderGraph(const juce::File& bundle, const std::string& graph, const juce::File& out) {
        auto instance = load(bundle);
        // The graph goes in as a JSON string inside the JSON chunk, not as a nested array, so
        // dump() escapes its quotes. The chunk is set before rendering, so that the render plays
        // this graph.
        setComponentChunk(*instance, block(nlohmann::json({ { "appState", nullptr }, { "graphState", graph } }).dump()));
        RenderOptions options;
        options.output = out;
        // The 24000 frames are no whole number of blocks: 93 blocks of 256 make 23808 and leave
        // 192. Tests expect exactly 24000 frames back.
        options.seconds = 0.5;
        options.sampleRate = 48000;
        options.blockSize = 256;
        return renderToWav(*instance, options);
    }

    // A pointer, because the folder is made in SetUpTestSuite and must go in TearDownTestSuite,
    // not when the program's static objects are built and destroyed.
    static inline std::unique_ptr<juce::TemporaryFile> dataHome;
    juce::AudioPluginFormatManager formats;

    // The manager takes ownership of the format. GoogleTest makes a new fixture for each test, so
    // the format is added once per manager.
    void SetUp() override { formats.addFormat(new juce::VST3PluginFormat()); }
};

// Checks what a host learns of each edition twice over: from the factory's class list without an
// instance, then from the buses of a loaded one.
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
            // Keyed by category, so two classes of one category would overwrite each other and
            // leave the map smaller than the list.
            classes[entry["category"].get<std::string>()] = entry;
            ids.insert(entry["cid"].get<std::string>());
            EXPECT_EQ(entry["name"], c.name);
            EXPECT_EQ(entry["vendor"], "Brisel");
            EXPECT_EQ(entry["version"], c.version);
            EXPECT_EQ(entry["subCategories"], c.category);
            EXPECT_EQ(entry["classFlags"], c.flags);
            EXPECT_EQ(entry["sdkVersion"], "VST 3.7.8");
        }
        // The three counts work together: three entries, no category twice, no class id twice. The
        // first two stop the test, since the lookups below would otherwise insert null entries
        // into the map.
        ASSERT_EQ(info["classes"].size(), 3u) << c.name;
        ASSERT_EQ(classes.size(), 3u) << c.name;
        EXPECT_EQ(ids.size(), 3u) << c.name;
        ASSERT_TRUE(classes.count("Audio Module Class"));
        EXPECT_TRUE(classes.count("Component Controller Class"));
        ASSERT_TRUE(classes.count("Plugin Compatibility Class"));
        // The processor replaces no older class: it names only itself.
        const auto processor = classes["Audio Module Class"]["cid"];
        // The braces build a list of one object with the keys New and Old. Old is a list even with
        // a single id, hence the explicit array.
        const nlohmann::json compatibility = { { { "New", processor }, { "Old", nlohmann::json::array({ processor }) } } };
        EXPECT_EQ(classes["Plugin Compatibility Class"]["compatibility"], compatibility) << c.name;

        auto instance = load(c.bundle);
        const auto buses = nlohmann::json::parse(busInfoJson(*instance));
        // Both editions have an input bus, the instrument included.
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
    // The factory lists its classes by index; those of any category other than the two sought are
    // passed over. Each createInstance hands over a reference that the destructor gives back.
    explicit ConnectedInstance(const juce::File& bundle) : module(bundle), factory(module.factory()) {
        for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i) {
            Steinberg::PClassInfo info {};
            factory->getClassInfo(i, &info);
            if (std::strcmp(info.category, kVstAudioEffectClass) == 0)
                factory->createInstance(info.cid, Steinberg::Vst::IComponent::iid, reinterpret_cast<void**>(&component));
            if (std::strcmp(info.category, kVstComponentControllerClass) == 0)
                factory->createInstance(info.cid, Steinberg::Vst::IEditController::iid, reinterpret_cast<void**>(&controller));
        }
        // Both pointers start as null, so a class that is absent from the factory or could not be
        // made shows up here, before anything is called through it.
        if (component == nullptr || controller == nullptr)
            throw HostError("the factory made no component or no controller");
        // VST3 asks for initialize before other use of a component or controller. Both are given
        // no host context.
        component->initialize(nullptr);
        controller->initialize(nullptr);
        // A successful queryInterface adds a reference, so each connection point needs a release
        // of its own besides that of its object.
        component->queryInterface(Steinberg::Vst::IConnectionPoint::iid, reinterpret_cast<void**>(&componentPoint));
        controller->queryInterface(Steinberg::Vst::IConnectionPoint::iid, reinterpret_cast<void**>(&controllerPoint));
        // Each side learns of its peer only through its own connect call, so the link is made in
        // both directions.
        componentPoint->connect(controllerPoint);
        controllerPoint->connect(componentPoint);
    }
    // Takes down in the reverse of the set-up: the points part while both objects live, each
    // object is terminated before its last reference goes, and the factory is released after what
    // it made. Only then does the module member go.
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

    // Borrowed: valid only while this object lives, and not to be released by the caller.
    Steinberg::Vst::IEditController& editController() const { return *controller; }

private:
    // Declared first, so it is built before the factory is asked for and destroyed after
    // everything else. The pointers below lead into the bundle's code, which must stay loaded
    // until they are released.
    BundleModule module;
    Steinberg::IPluginFactory* factory;
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    Steinberg::Vst::IConnectionPoint* componentPoint = nullptr;
    Steinberg::Vst::IConnectionPoint* controllerPoint = nullptr;
};

TEST_F(Bundles, MidiControllerAssignmentsAnswerOnlyChannelsAndControllersThatExist) {
    ConnectedInstance instance(instrument);
    // Stays null if the controller does not offer the interface, which the assertion below turns
    // into a failure instead of a crash.
    Steinberg::Vst::IMidiMapping* mapping = nullptr;
    instance.editController().queryInterface(Steinberg::Vst::IMidiMapping::iid, reinterpret_cast<void**>(&mapping));
    ASSERT_NE(mapping, nullptr);

    struct Case { Steinberg::int16 channel; Steinberg::int16 controller; bool assigned; };
    // The edges on both sides: channel 15 and controller 129 are the last that exist, 16 and 130
    // the first that do not. Then come negative values and the largest 16-bit one.
    const Case cases[] = {
        { 0, 0, true }, { 15, 129, true }, { 3, 7, true },   // 16 channels of 130 controllers each
        { 16, 0, false }, { 0, 130, false }, { -1, 0, false }, { 0, -1, false }, { 32767, 32767, false },
    };
    std::set<Steinberg::Vst::ParamID> parameters;
    for (const auto& c : cases) {
        // A marker value: a refused query must leave it as it is, so a caller's variable is
        // written only on success.
        Steinberg::Vst::ParamID id = 0xdeadbeef;
        const auto answer = mapping->getMidiControllerAssignment(0, c.channel, c.controller, id);
        EXPECT_EQ(answer, c.assigned ? Steinberg::kResultTrue : Steinberg::kResultFalse) << c.channel << "/" << c.controller;
        if (c.assigned)
            parameters.insert(id);
        else
            EXPECT_EQ(id, 0xdeadbeefu) << c.channel << "/" << c.controller;
    }
    EXPECT_EQ(parameters.size(), 3u);   // each controller has a parameter of its own
    // Gives back the reference from queryInterface while the instance and its module still exist.
    mapping->release();
}

// The graph of a new instance's chunk: the batch that builds the page's graph from nothing.
std::string initialGraphOf(juce::AudioPluginInstance& instance) {
    // The checks in this helper are EXPECTs because GoogleTest's ASSERT macros work only in
    // functions that return void. A failure is recorded and the graph is still returned.
    const auto chunk = nlohmann::json::parse(getComponentChunk(instance).toString().toStdString());
    EXPECT_TRUE(chunk["appState"].is_null()) << chunk;
    const auto graph = chunk["graphState"].get<std::string>();
    // With exceptions turned off, text that is no JSON gives a discarded value, which is no array
    // and so fails the next check with the text shown.
    const auto batch = nlohmann::json::parse(graph, nullptr, false);
    EXPECT_TRUE(batch.is_array() && batch.size() > 2) << graph;
    // front() and back() need a filled array, and the failed expectation above does not stop the
    // function.
    if (batch.is_array() && !batch.empty()) {
        EXPECT_EQ(batch.front().at(0), 0) << graph;   // it starts by creating nodes
        EXPECT_EQ(batch.back(), nlohmann::json::array({ 5 })) << graph;   // and commits them
    }
    return graph;
}

TEST_F(Bundles, StateChunkRoundTripsByteForByteAndIgnoredChunksChangeNothing) {
    for (const auto& bundle : { instrument, analyzer }) {
        auto instance = load(bundle);
        // Called for its checks of a fresh instance; the graph itself is not needed here.
        initialGraphOf(*instance);

        // Written without spaces, with accented letters as raw UTF-8 and with both an integer and
        // a fraction, so any reformatting, escaping or change of number type would show in the
        // comparison.
        const std::string chunk = "{\"appState\":{\"n\":[1,2.5],\"name\":\"\xc3\xa9t\xc3\xa9\"},\"graphState\":\"[[5]]\"}";
        setComponentChunk(*instance, block(chunk));
        EXPECT_EQ(getComponentChunk(*instance), block(chunk));

        // Well-formed JSON, but 100,000 arrays deep: a reader that recursed once per level could
        // run out of stack.
        const std::string deep = std::string(100000, '[') + std::string(100000, ']');
        for (const auto& ignored : { std::string("not json"), deep }) {
            setComponentChunk(*instance, block(ignored));
            // The chunk set earlier must still be there: a chunk that is ignored neither clears
            // the state nor falls back to the initial graph.
            EXPECT_EQ(getComponentChunk(*instance), block(chunk));
        }
    }
}

TEST_F(Bundles, TwoInstancesKeepSeparateState) {
    auto first = load(instrument);
    auto second = load(instrument);
    // Read before the first instance is changed. Dumping the string as JSON adds its quotes and
    // escapes, so it can be pasted into the expected chunk below.
    const auto initial = nlohmann::json(initialGraphOf(*second)).dump();
    setComponentChunk(*first, block(R"({"appState":1,"graphState":"[[5]]"})"));
    EXPECT_EQ(getComponentChunk(*second).toString().toStdString(), R"({"appState":null,"graphState":)" + initial + "}");
    EXPECT_EQ(getComponentChunk(*first).toString(), R"({"appState":1,"graphState":"[[5]]"})");
}

// Each edition starts with its own page's graph.
TEST_F(Bundles, EachEditionStartsWithTheGraphOfItsPage) {
    auto pellix = load(instrument);
    auto listener = load(analyzer);
    const auto instrumentGraph = initialGraphOf(*pellix), analyzerGraph = initialGraphOf(*listener);
    // The quotes belong to the search text, so only the whole name matches, not a longer one that
    // contains it.
    EXPECT_NE(instrumentGraph.find("\"brisel::multisample\""), std::string::npos) << instrumentGraph;
    EXPECT_NE(analyzerGraph.find("\"brisel::fft\""), std::string::npos) << analyzerGraph;
    EXPECT_NE(analyzerGraph.find("\"meter\""), std::string::npos) << analyzerGraph;
}

TEST_F(Bundles, WriteTheLogIntoTheEditionsDataFolder) {
    // Each instance is destroyed at the end of its statement; the log files have to outlast it.
    load(instrument);
    load(analyzer);
    const auto brisel = dataHome->getFile().getChildFile("Brisel");
    EXPECT_TRUE(brisel.getChildFile("Pellix/logs/log.txt").existsAsFile());
    EXPECT_TRUE(brisel.getChildFile("Pellix Listener/logs/log.txt").existsAsFile());
    EXPECT_TRUE(brisel.getChildFile("Pellix/logs/log.txt").loadFileAsString().contains("][info] plugin_rs: Logging initialized with level: TRACE"));
}

TEST_F(Bundles, PlayTheGraphThatTheStateChunkCarries) {
    // In these batches [0,id,type] creates a node, [2,parent,child,0] puts one under another,
    // [3,id,name,value] sets a property, [4,[ids]] activates the roots and [5] commits. Here one
    // constant of 0.5 feeds two roots, for channels 0 and 1.
    const std::string graph = "[[0,1,\"root\"],[0,2,\"root\"],[0,3,\"const\"],[2,1,3,0],[2,2,3,0],"
                              "[3,1,\"channel\",0],[3,2,\"channel\",1],[3,3,\"value\",0.5],[4,[1,2]],[5]]";
    juce::TemporaryFile out(".wav");
    for (const auto& bundle : { instrument, analyzer }) {
        const auto result = renderGraph(bundle, graph, out.getFile());
        EXPECT_EQ(result.frames, 24000);
        EXPECT_FLOAT_EQ(result.peak, 0.5f);   // after the root's fade-in

        // Reads the file back, so its format and length are checked apart from what the renderer
        // reports.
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

// A sample sequence node made before its sequence arrives plays silence beside a steady 0.5, in both
// bundles: given no properties at all, or a sequence without events of 4 beats or of 1e30.
TEST_F(Bundles, ASampleSequenceWithoutEventsPlaysSilence) {
    const std::string properties[] = { "", ",[3,3,\"seqInfo\",{\"seq\":[],\"sequenceLengthInBeats\":4}]",
                                       ",[3,3,\"seqInfo\",{\"seq\":[],\"sequenceLengthInBeats\":1e30}]" };
    juce::TemporaryFile out(".wav");
    for (const auto& bundle : { instrument, analyzer }) {
        for (const auto& more : properties) {
            // Node 3, the sequence, feeds the left root with position, tempo and a constant 1 as
            // its children in that order; node 7 feeds 0.5 to the right root. The extra property
            // goes in before the commit.
            const std::string graph = "[[0,1,\"root\"],[0,2,\"root\"],[0,3,\"brisel::sample_seq_stretch\"],[0,4,\"brisel::host_ppq\"],"
                                      "[0,5,\"brisel::host_bpm\"],[0,6,\"const\"],[0,7,\"const\"],[2,3,4,0],[2,3,5,0],[2,3,6,0],"
                                      "[2,1,3,0],[2,2,7,0],[3,6,\"value\",1],[3,7,\"value\",0.5],[3,1,\"channel\",0],"
                                      "[3,2,\"channel\",1]" + more + ",[4,[1,2]],[5]]";
            const auto result = renderGraph(bundle, graph, out.getFile());
            // The peak comes from the right channel alone. It shows that the batch was accepted
            // and that the silence on the left is not that of a graph that never ran.
            EXPECT_FLOAT_EQ(result.peak, 0.5f) << bundle.getFileName() << more;
            const auto audio = readWav(out.getFile());
            ASSERT_EQ(audio.getNumSamples(), 24000);
            EXPECT_EQ(audio.getMagnitude(0, 0, 24000), 0.0f) << bundle.getFileName() << more;
        }
    }
}

// A division whose divisor stands at exactly 0 for the first quarter second and then leaves it, into a
// lowpass filter, beside a sine: the division gives 0 there, so the filter stays finite, the sine plays
// throughout and the filter sounds once the divisor moves on.
TEST_F(Bundles, ADivisionByZeroBeforeAFilterKeepsTheOutputAlive) {
    // Node 17 is time >= 12000, so 0 and then 1 from a quarter second at 48 kHz. Node 18 divides a
    // 440 Hz sine by it, and node 21 filters that at 1000 Hz. The right channel is a 220 Hz sine
    // at half level (35); the left is the same plus the filter (36).
    const std::string graph = "[[0,1,\"root\"],[0,2,\"root\"],[0,10,\"const\"],[0,11,\"phasor\"],[0,12,\"const\"],[0,13,\"mul\"],"
                              "[0,14,\"sin\"],[0,15,\"time\"],[0,16,\"const\"],[0,17,\"ge\"],[0,18,\"div\"],[0,19,\"const\"],"
                              "[0,20,\"const\"],[0,21,\"svf\"],[0,30,\"const\"],[0,31,\"phasor\"],[0,32,\"mul\"],[0,33,\"sin\"],"
                              "[0,34,\"const\"],[0,35,\"mul\"],[0,36,\"add\"],"
                              "[2,11,10,0],[2,13,12,0],[2,13,11,0],[2,14,13,0],[2,17,15,0],[2,17,16,0],[2,18,14,0],[2,18,17,0],"
                              "[2,21,19,0],[2,21,20,0],[2,21,18,0],[2,31,30,0],[2,32,12,0],[2,32,31,0],[2,33,32,0],[2,35,34,0],"
                              "[2,35,33,0],[2,36,35,0],[2,36,21,0],[2,1,36,0],[2,2,35,0],"
                              "[3,10,\"value\",440],[3,12,\"value\",6.283185307179586],[3,16,\"value\",12000],[3,19,\"value\",1000],"
                              "[3,20,\"value\",1],[3,21,\"mode\",\"lowpass\"],[3,30,\"value\",220],[3,34,\"value\",0.5],"
                              "[3,1,\"channel\",0],[3,2,\"channel\",1],[4,[1,2]],[5]]";
    juce::TemporaryFile out(".wav");
    for (const auto& bundle : { instrument, analyzer }) {
        const auto result = renderGraph(bundle, graph, out.getFile());
        EXPECT_GT(result.peak, 0.5f) << bundle.getFileName();
        const auto audio = readWav(out.getFile());
        ASSERT_EQ(audio.getNumSamples(), 24000);
        // Skips the first 2400 samples, 50 ms, to leave out the fade-in; 2400 + 21600 reaches the
        // end of the file.
        EXPECT_NEAR(audio.getMagnitude(1, 2400, 21600), 0.5f, 1e-3f);
        float filtered = 0;
        for (int i = 2400; i < 24000; ++i) {
            // Both channels carry the same sine, so their difference is what the filter adds. A
            // NaN on either side makes it NaN, which fails the comparison below.
            const float difference = std::abs(audio.getSample(0, i) - audio.getSample(1, i));
            if (i < 12000)
                ASSERT_LT(difference, 1e-6f) << bundle.getFileName() << " at " << i;   // the division gives 0
            else if (i >= 14400)
                filtered = std::max(filtered, difference);
        }
        EXPECT_GT(filtered, 0.5f) << bundle.getFileName();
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
        // The instance is loaded for its name and dropped at once. This also comes before the
        // first log size is taken, so its lines are not counted for run 0.
        const auto logFile = editionLogFile(load(bundle)->getName());
        juce::MemoryBlock first;
        // Repeated, because a difference in timing between restoring and preparing may show up in
        // only some of the runs.
        for (int run = 0; run < 20; ++run) {
            // The runs append to one log file, so the size before each run marks where its own
            // lines begin.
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
            // Run 0 sets the reference, and each later run is compared with it byte for byte, file
            // header included.
            if (run == 0)
                first = rendered;
            EXPECT_TRUE(rendered == first) << bundle.getFileName() << " run " << run;

            // A size in bytes serves as an index in characters here; the two agree as long as the
            // log is plain ASCII.
            const auto added = logFile.loadFileAsString().substring(static_cast<int>(logStart));
            juce::StringArray lines;
            lines.addLines(added);
            int applied = 0;
            for (const auto& line : lines) {
                EXPECT_FALSE(line.contains("[warning]")) << line;
                applied += line.contains("Re-applied stored graph instructions") ? 1 : 0;
            }
            // 0 would mean that the stored graph was never applied, 2 that it was built a second
            // time.
            EXPECT_EQ(applied, 1) << bundle.getFileName() << " run " << run;
        }
        // The graph starts at the first sample: a ramp of 440 Hz under a fade-in from 0.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(out.getFile()));
        ASSERT_NE(reader, nullptr);
        // The first 48000 of the 72000 frames are enough. The file is the one the last run left.
        juce::AudioBuffer<float> audio(2, 48000);
        reader->read(&audio, 0, 48000, 0, true, true);
        EXPECT_EQ(audio.getSample(0, 0), 0.0f);
        // The second half second lies past the fade-in. The ramp rises by 0.5 * 440 / 48000, about
        // 0.0046 a sample, so its highest sample can fall that far short of 0.5; the tolerance
        // allows for it.
        EXPECT_NEAR(audio.getMagnitude(0, 24000, 24000), 0.5f, 1e-2f);
    }
}

TEST(RampPlayHead, TheTempoRampsLinearlyAndThePositionAdvancesByItsIntegral) {
    // 120 to 60 BPM over 4 s at 1 kHz: the position after it is the mean tempo's 6 beats.
    RampPlayHead head({ 120, 60 }, { 7, 8 }, 1000, 4000, true);
    auto start = *head.getPosition();
    EXPECT_EQ(*start.getBpm(), 120);
    EXPECT_EQ(start.getTimeSignature()->numerator, 7);
    EXPECT_EQ(start.getTimeSignature()->denominator, 8);
    EXPECT_TRUE(start.getIsPlaying());
    // Ten blocks of 150 and ten of 250 make 4000 samples, exactly the length of the ramp.
    for (int block = 0; block < 20; ++block)
        head.advance(block % 2 == 0 ? 150 : 250);   // uneven blocks change nothing
    const auto end = *head.getPosition();
    EXPECT_NEAR(*end.getBpm(), 60, 1e-9);
    EXPECT_NEAR(*end.getPpqPosition(), 6.0, 1e-9);
    // 7/8 bars are 3.5 quarter notes long.
    EXPECT_NEAR(*end.getPpqPositionOfLastBarStart(), 3.5, 1e-9);
    EXPECT_EQ(*end.getTimeInSamples(), 4000);

    RampPlayHead steady({ 90, 90 }, { 4, 4 }, 48000, 48000, false);
    steady.advance(24000);
    // 90 BPM is 1.5 beats a second, and 24000 samples at 48 kHz are half a second: 0.75 beats. The
    // position advances although this head reports that it is not playing.
    EXPECT_NEAR(*steady.getPosition()->getPpqPosition(), 0.75, 1e-12);
    EXPECT_FALSE(steady.getPosition()->getIsPlaying());
}

TEST(BundleErrors, RefuseWhatIsNoBundle) {
    // Three ways to be no bundle: a path that does not exist, a plain file with the right
    // extension, and a directory that exists but has no bundle's contents.
    juce::TemporaryFile plain(".vst3");
    plain.getFile().replaceWithText("x");
    EXPECT_THROW(bundleBinary(juce::File("/no/such.vst3")), HostError);
    EXPECT_THROW(bundleBinary(plain.getFile()), HostError);
    EXPECT_THROW(bundleBinary(juce::File::getSpecialLocation(juce::File::tempDirectory)), HostError);
}

TEST(HostProgram, ExitsWithOneClearLineOnBadInput) {
    // Only a name: nothing is written to it, so the chunk file given to --set does not exist.
    juce::TemporaryFile missingChunk;
    const juce::String program = BRISEL_HOST_PROGRAM;
    struct Case { juce::StringArray arguments; const char* expected; };
    // The state and render rows name the real instrument bundle, so the bad chunk file or block
    // size is what stops them. A block of 0 is the value just below the allowed range.
    const Case cases[] = {
        { { program, "info", "/no/such.vst3" }, "brisel-host: no such bundle" },
        { { program, "state", instrument.getFullPathName(), "--set", missingChunk.getFile().getFullPathName() }, "brisel-host: cannot read the chunk file" },
        { { program, "render", instrument.getFullPathName(), "--out", "/tmp/x.wav", "--block", "0" }, "brisel-host: --block takes a whole number from 1 to 65536: 0" },
        { { program, "frobnicate" }, "" },
    };
    for (const auto& c : cases) {
        const auto [code, output] = runHost(c.arguments);
        EXPECT_NE(code, 0u) << c.arguments.joinIntoString(" ");
        EXPECT_TRUE(output.contains(c.expected)) << output;
    }
}

} // namespace
