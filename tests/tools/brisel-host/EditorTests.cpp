// Both bundles' editors in the headless host on a private X server with a window manager: the page in the
// real web view drives the plug-in through its page functions, and what it did comes back in the state
// chunk the host prints. The runs that drive the page through a probe in the restored state open the test
// bundles, whose test page is the shipped page plus the hooks that act on the probe; the others open the
// bundles as they ship. Each host run is shared by the cases that read it.

#include "ChildProcesses.h"
#include "HostProcess.h"
#include "TestDesktop.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

const juce::File instrument { juce::File(BRISEL_INSTRUMENT_BUNDLE).getLinkedTarget() };
const juce::File analyzer { juce::File(BRISEL_ANALYZER_BUNDLE).getLinkedTarget() };
const juce::File testInstrument { BRISEL_TEST_INSTRUMENT_BUNDLE };
const juce::File testAnalyzer { BRISEL_TEST_ANALYZER_BUNDLE };
const juce::File outputDir { BRISEL_TEST_OUTPUT_DIR };
constexpr auto hostLimit = std::chrono::seconds(40);
// Each opening leaves the page time to load and answer on a busy machine (and, after a killed helper,
// for a new helper and web process to start).
constexpr const char* openingSeconds = "10";
// The heights of the two channels of the sine that the clip nodes' page plays.
constexpr float probeClipHeights[2] = { 0.5f, 0.25f };

// The web view helpers that a process started and that still run.
std::set<pid_t> helpersOf(pid_t parent) {
    const auto helpers = brisel::test::childProcesses(parent, "brisel-webview-");   // the name as /proc cuts it
    return { helpers.begin(), helpers.end() };
}

struct HostRun {
    int exitStatus = -1;
    Json report;
    std::string output;
    std::set<pid_t> helpersSeen;
};

class EditorEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dataHome = std::make_unique<juce::TemporaryFile>();
        dataHome->getFile().createDirectory();
        desktop = std::make_unique<brisel::test::TestDesktop>();  // for every host run of the suite
    }
    static void TearDownTestSuite() {
        runs.clear();
        desktop.reset();
        dataHome->getFile().deleteRecursively();
        dataHome.reset();
    }

    // Runs `brisel-host editor` with the given arguments; onTick sees the run's progress while it runs.
    static HostRun runEditor(const std::string& dataFolder, std::vector<std::string> arguments,
                             const std::function<void(HostRun&)>& onTick = {}) {
        return runHost("editor", dataFolder, std::move(arguments), onTick);
    }

    static HostRun runHost(const std::string& command, const std::string& dataFolder, std::vector<std::string> arguments,
                           const std::function<void(HostRun&)>& onTick = {}) {
        const auto home = dataHome->getFile().getChildFile(dataFolder);
        home.createDirectory();
        arguments.insert(arguments.begin(), { BRISEL_HOST_PROGRAM, command });

        HostRun run;
        auto finished = brisel::test::runHostProcess(
            arguments, { "DISPLAY=" + desktop->name(), "XDG_DATA_HOME=" + home.getFullPathName().toStdString(),
                         "XDG_CACHE_HOME=" + cacheHome(dataFolder).getFullPathName().toStdString() },
            hostLimit, [&](pid_t host, const std::string&) {
                const auto helpers = helpersOf(host);
                run.helpersSeen.insert(helpers.begin(), helpers.end());
                if (onTick)
                    onTick(run);
            });
        run.exitStatus = finished.exitStatus;
        run.output = std::move(finished.output);
        run.report = std::move(finished.report);
        return run;
    }

    static const HostRun& cached(const std::string& key, const std::function<HostRun()>& make) {
        auto found = runs.find(key);
        if (found == runs.end())
            found = runs.emplace(key, make()).first;
        return found->second;
    }

    // A run's cache folder, where the plug-in keeps its private user audio.
    static juce::File cacheHome(const std::string& dataFolder) {
        return dataHome->getFile().getChildFile(dataFolder).getChildFile("cache");
    }
    static juce::File userAudio(const std::string& dataFolder) {
        return cacheHome(dataFolder).getChildFile("Brisel/user-audio");
    }

    // The page's own files of a run's data folder.
    static juce::File userFiles(const std::string& dataFolder) {
        return dataHome->getFile().getChildFile(dataFolder).getChildFile("Brisel/Plug-in");
    }

    // A second of a steady 0.25 at 44.1 kHz in a run's user files, for the page to load.
    static juce::File writeProbeTone(const std::string& dataFolder) {
        const auto file = userFiles(dataFolder).getChildFile("tone.wav");
        file.getParentDirectory().createDirectory();
        juce::AudioBuffer<float> tone(1, 44100);
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample(0, i, 0.25f);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(file.createOutputStream().release(), 44100, 1, 16, {}, 0));
        if (writer == nullptr || !writer->writeFromAudioSampleBuffer(tone, 0, tone.getNumSamples()))
            throw std::runtime_error("cannot write " + file.getFullPathName().toStdString());
        return file;
    }

    // A probe that asks the page to load the tone of a run's user files and render it to "renders/probe.wav",
    // and to play notes 60 and 64 and release 60 through its MIDI path, one batch at a time.
    static Json filesAndNotesProbe(const std::string& dataFolder) {
        const Json notes = Json::array({ Json::array({ { { "noteNumber", 60 }, { "velocity", 100 } } }),
                                         Json::array({ { { "noteNumber", 64 }, { "velocity", 50 } } }),
                                         Json::array({ { { "noteNumber", 60 }, { "velocity", 0 } } }) });
        return { { "word", "restored" },
                 { "notes", notes },
                 { "files", { { "audio", juce::URL(writeProbeTone(dataFolder)).toString(false).toStdString() },
                              { "output", "renders/probe.wav" } } } };
    }

    // The test instrument, restored from a chunk whose probe asks for files and notes, its editor opened
    // twice, with a screenshot of the second.
    static const HostRun& instrumentRun() {
        return cached("instrument", [] {
            const auto chunk = dataHome->getFile().getChildFile("restore.json");
            chunk.replaceWithText(Json({ { "appState", { { "probe", filesAndNotesProbe("instrument") } } }, { "graphState", "" } }).dump());
            return runEditor("instrument", { testInstrument.getFullPathName().toStdString(), "--seconds", openingSeconds, "--open", "2",
                                             "--state", chunk.getFullPathName().toStdString(), "--screenshot",
                                             screenshot().getFullPathName().toStdString() });
        });
    }

    // The test instrument whose restored probe asks the page to capture a 440 Hz tone with a gate held for
    // 1.5 s, snapped to the grid [1, 2, 4] beats at 120 BPM.
    static const HostRun& captureRun() {
        return cached("capture", [] {
            const auto chunk = dataHome->getFile().getChildFile("capture.json");
            const Json probe = { { "capture", { { "seconds", 1.5 }, { "grid", { 1, 2, 4 } }, { "bpm", 120 } } } };
            chunk.replaceWithText(Json({ { "appState", { { "probe", probe } } }, { "graphState", "" } }).dump());
            // The tone only makes the host play blocks in real time; the capture records its own.
            return runEditor("capture", { testInstrument.getFullPathName().toStdString(), "--seconds", "7", "--tone", "220",
                                          "--state", chunk.getFullPathName().toStdString() });
        });
    }

    // Two seconds of a 441 Hz sine at 48 kHz in a run's user files, 0.5 high on the left and 0.25 on the
    // right, for the page to play as a clip.
    static juce::File writeProbeClip(const std::string& dataFolder) {
        const auto file = userFiles(dataFolder).getChildFile("clip.wav");
        file.getParentDirectory().createDirectory();
        juce::AudioBuffer<float> clip(2, 96000);
        for (int i = 0; i < clip.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                clip.setSample(c, i, probeClipHeights[c] * static_cast<float>(std::sin(2 * juce::MathConstants<double>::pi * 441 * i / 48000)));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(file.createOutputStream().release(), 48000, 2, 32, {}, 0));
        if (writer == nullptr || !writer->writeFromAudioSampleBuffer(clip, 0, clip.getNumSamples()))
            throw std::runtime_error("cannot write " + file.getFullPathName().toStdString());
        return file;
    }

    // The test instrument playing with its transport rolling at 120 BPM, recorded, while its page plays
    // the probe's clip on beats through the three sample-accurate clip nodes (see the test page); the
    // host plays on for seven seconds after the editor closed.
    static const HostRun& clipsRun() {
        return cached("clips", [] {
            const auto chunk = dataHome->getFile().getChildFile("clips.json");
            const Json probe = { { "clips", { { "audio", juce::URL(writeProbeClip("clips")).toString(false).toStdString() }, { "bpm", 120 }, { "bars", 32 } } } };
            chunk.replaceWithText(Json({ { "appState", { { "probe", probe } } }, { "graphState", "" } }).dump());
            return runEditor("clips", { testInstrument.getFullPathName().toStdString(), "--seconds", openingSeconds, "--state",
                                        chunk.getFullPathName().toStdString(), "--transport", "120", "--record",
                                        clipsRecording().getFullPathName().toStdString(), "--after", "7" });
        });
    }
    static juce::File clipsRecording() { return outputDir.getChildFile("editor-clips.wav"); }

    static const HostRun& analyzerRun() {
        return cached("analyzer", [] {
            // A host that knows its track hands name and colour over before the editor opens.
            // It also plays a tone into the input, whose spectrum the page draws.
            return runEditor("analyzer", { analyzer.getFullPathName().toStdString(), "--seconds", openingSeconds,
                                           "--track-name", trackName, "--track-colour", "FF336699", "--tone",
                                           std::to_string(toneHz), "--screenshot", analyzerScreenshot().getFullPathName().toStdString() });
        });
    }

    // A WAV file that the host recorded; empty when it cannot be read.
    static juce::AudioBuffer<float> readRecording(const juce::File& file) {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader(file.existsAsFile() ? wav.createReaderFor(file.createInputStream().release(), true)
                                                                            : nullptr);
        if (reader == nullptr)
            return {};
        juce::AudioBuffer<float> audio(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
        reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
        return audio;
    }

    static juce::File screenshot() { return outputDir.getChildFile("editor-instrument.png"); }
    static juce::File analyzerScreenshot() { return outputDir.getChildFile("editor-analyzer.png"); }
    static constexpr int toneHz = 1000;
    static inline const std::string trackName = "Bass \xe2\x99\xaf 2";

    // What the report holds at a JSON pointer, null where it holds nothing.
    static Json at(const HostRun& run, const std::string& pointer) {
        return run.report.value(Json::json_pointer(pointer), Json());
    }
    static Json page(const HostRun& run) { return at(run, "/state/appState/page"); }

    static inline std::unique_ptr<juce::TemporaryFile> dataHome;
    static inline std::unique_ptr<brisel::test::TestDesktop> desktop;
    static inline std::map<std::string, HostRun> runs;
};

TEST_F(EditorEndToEnd, PageAppliesItsGraphAndWritesStateThroughThePageFunctions) {
    for (const auto* run : { &instrumentRun(), &analyzerRun() }) {
        ASSERT_EQ(run->exitStatus, 0) << run->output;
        const auto seen = page(*run);
        ASSERT_TRUE(seen.is_object()) << run->output;
        EXPECT_EQ(seen["graph"], "applied") << seen;
        EXPECT_EQ(seen["snapshot"], "saved") << seen;
        EXPECT_EQ(seen["written"], true) << seen;
        // The snapshot the page saved builds its whole graph: the graph a saved project carries.
        const auto graph = Json::parse(at(*run, "/state/graphState").get<std::string>(), nullptr, false);
        ASSERT_TRUE(graph.is_array() && !graph.empty()) << at(*run, "/state");
        EXPECT_EQ(graph.front().at(0), 0) << graph;        // it starts by creating nodes
        EXPECT_EQ(graph.back(), Json::array({ 5 })) << graph;   // and commits them
        EXPECT_EQ(at(*run, "/errors"), Json::array());
    }
    EXPECT_EQ(page(instrumentRun())["edition"], "Brisel Plugin Pellix");
    EXPECT_EQ(page(instrumentRun())["version"], "0.4.0");
    EXPECT_EQ(page(analyzerRun())["edition"], "Brisel Plugin Pellix Listener");
    EXPECT_EQ(page(analyzerRun())["version"], "0.0.2");
}

// The graph a new instance starts with is the one its page renders: the page's snapshot of its whole
// graph is the graph in a new instance's chunk.
TEST_F(EditorEndToEnd, PageSavesTheGraphThatANewInstanceStartsWith) {
    struct Case { const HostRun& run; const juce::File& bundle; const char* folder; };
    const Case cases[] = { { instrumentRun(), instrument, "new-instrument" }, { analyzerRun(), analyzer, "new-analyzer" } };
    for (const auto& c : cases) {
        ASSERT_EQ(c.run.exitStatus, 0) << c.run.output;
        ASSERT_EQ(page(c.run)["snapshot"], "saved") << c.run.output;
        const auto fresh = runHost("state", c.folder, { c.bundle.getFullPathName().toStdString() });
        ASSERT_EQ(fresh.exitStatus, 0) << fresh.output;
        EXPECT_EQ(fresh.report.value("appState", Json(1)), Json()) << fresh.output;
        EXPECT_EQ(fresh.report.value("graphState", Json()), at(c.run, "/state/graphState")) << c.folder;
    }
}

TEST_F(EditorEndToEnd, PageReceivesTheRestoredStateAsAStateUpdate) {
    const auto& run = instrumentRun();
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(page(run)["restored"]["word"], "restored");
    EXPECT_EQ(at(run, "/state/appState/probe/word"), "restored");
    EXPECT_TRUE(page(analyzerRun())["restored"].is_null());
}

// A project can carry anything in its state. The page a bundle ships acts on its own key alone: a probe
// that the test page would act on loads nothing, renders and records nothing, plays no notes, and is
// kept in the state as it came.
TEST_F(EditorEndToEnd, ShippedPageActsOnNothingInTheRestoredStateButItsOwnKey) {
    auto probe = filesAndNotesProbe("shipped");
    probe["capture"] = { { "seconds", 0.5 }, { "grid", { 1 } }, { "bpm", 120 } };
    const auto chunk = dataHome->getFile().getChildFile("shipped.json");
    chunk.replaceWithText(Json({ { "appState", { { "probe", probe } } }, { "graphState", "" } }).dump());
    const auto run = runEditor("shipped", { instrument.getFullPathName().toStdString(), "--seconds", openingSeconds, "--tone", "220",
                                            "--state", chunk.getFullPathName().toStdString() });
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    const auto seen = page(run);
    EXPECT_EQ(seen.value("graph", ""), "applied") << seen;
    EXPECT_EQ(seen.value("written", false), true) << seen;   // the page ran to its end
    for (const char* key : { "restored", "files", "played", "captures", "updater" })
        EXPECT_FALSE(seen.contains(key)) << key << ": " << seen;
    EXPECT_EQ(at(run, "/state/appState/probe"), probe);
    EXPECT_FALSE(userFiles("shipped").getChildFile("renders").exists());
    EXPECT_TRUE(userAudio("shipped").findChildFiles(juce::File::findFiles, true, "*").isEmpty());
    EXPECT_EQ(at(run, "/errors"), Json::array());
}

// The size the host reports is the one the editor still has when its first opening ends, so a window
// manager's resize while it opened counts.
TEST_F(EditorEndToEnd, EditorsOpenAtTheEditionSizes) {
    struct Case { const HostRun& run; int width, height; };
    const Case cases[] = { { instrumentRun(), 420, 720 }, { analyzerRun(), 400, 400 } };
    for (const auto& c : cases) {
        ASSERT_EQ(c.run.exitStatus, 0) << c.run.output;
        EXPECT_EQ(at(c.run, "/width"), c.width);
        EXPECT_EQ(at(c.run, "/height"), c.height);
    }
}

TEST_F(EditorEndToEnd, ClosedEditorDestroysTheViewAndTheNextEditorLoadsThePageInANewOne) {
    const auto& run = instrumentRun();
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(page(run)["loads"], 2);
    // The first editor's, the spare started while it was open (which the second editor takes) and the
    // spare started after that.
    EXPECT_EQ(run.helpersSeen.size(), 3u);
}

TEST_F(EditorEndToEnd, KilledHelperLeavesTheHostRunningAndTheNextEditorGetsANewView) {
    std::optional<Clock::time_point> firstSeen;
    pid_t killed = -1;
    const auto run = runEditor("killed", { instrument.getFullPathName().toStdString(), "--seconds", openingSeconds, "--open", "2" },
                               [&](HostRun& progress) {
                                   if (killed > 0 || progress.helpersSeen.empty())
                                       return;
                                   if (!firstSeen)
                                       firstSeen = Clock::now();
                                   // Once its window is embedded in the open editor.
                                   if (Clock::now() - *firstSeen > std::chrono::milliseconds(1500)) {
                                       killed = *progress.helpersSeen.begin();
                                       kill(killed, SIGKILL);
                                   }
                               });
    ASSERT_GT(killed, 0) << "no helper process appeared";
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(run.helpersSeen.size(), 3u);   // the killed one, the spare the next editor takes, the next spare
    // Whichever view's page wrote last, one did, and its page functions answered.
    const auto seen = page(run);
    EXPECT_EQ(seen.value("graph", ""), "applied") << run.output;
    EXPECT_EQ(seen.value("written", false), true) << run.output;
}

TEST_F(EditorEndToEnd, PageLoadsAudioAndRendersAGraphToAFileThroughTheFileFunctions) {
    const auto& run = instrumentRun();
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    const auto files = page(run)["files"];
    // Loaded at the runtime's rate: the host prepares the plug-in at 48 kHz.
    EXPECT_EQ(files["load"], Json({ { "sampleRate", 48000.0 }, { "durationSeconds", 1.0 } })) << files;
    const auto rendered = userFiles("instrument").getChildFile("renders/probe.wav");
    EXPECT_EQ(files["render"], rendered.getFullPathName().toStdString()) << files;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(rendered.createInputStream().release(), true));
    ASSERT_NE(reader, nullptr) << rendered.getFullPathName();
    EXPECT_EQ(reader->sampleRate, 44100.0);
    EXPECT_EQ(reader->bitsPerSample, 24u);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_EQ(reader->lengthInSamples, 22050);   // the page's 500 ms
    juce::Range<float> levels[2];
    reader->readMaxLevels(0, reader->lengthInSamples, levels, 2);
    for (const auto& level : levels)
        EXPECT_NEAR(level.getEnd(), 0.25f, 1e-3f);
}

TEST_F(EditorEndToEnd, ScreenshotShowsTheRenderedPage) {
    ASSERT_EQ(instrumentRun().exitStatus, 0) << instrumentRun().output;
    const auto picture = juce::ImageFileFormat::loadFrom(screenshot());
    ASSERT_TRUE(picture.isValid()) << screenshot().getFullPathName();
    // The second opening reopens at the size the first one kept, which nothing here resized.
    EXPECT_EQ(picture.getWidth(), 420);
    EXPECT_EQ(picture.getHeight(), 720);
    // The editor itself only fills its background; light pixels are the page's text.
    int light = 0;
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
            light += picture.getPixelAt(x, y).getBrightness() > 0.6f ? 1 : 0;
    EXPECT_GT(light, 100);
}

// The analyzer's spectrum of a 1 kHz tone: a canvas with a logarithmic frequency axis from 20 Hz to
// 20 kHz, whose highest column stands where 1 kHz lies, and the page's own note of its peak.
TEST_F(EditorEndToEnd, AnalyzerDrawsTheSpectrumOfItsInputWithThePeakAtTheTonesFrequency) {
    const auto& run = analyzerRun();
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    const auto seen = page(run);
    ASSERT_TRUE(seen["spectrum"].is_object()) << seen;
    EXPECT_EQ(seen["spectrum"]["size"], 2048);
    EXPECT_NEAR(seen["spectrum"]["peakHz"].get<double>(), toneHz, toneHz * 0.03) << seen;

    const auto picture = juce::ImageFileFormat::loadFrom(analyzerScreenshot());
    ASSERT_TRUE(picture.isValid()) << analyzerScreenshot().getFullPathName();
    const auto near = [](juce::Colour c, int r, int g, int b) {
        return std::abs(c.getRed() - r) <= 2 && std::abs(c.getGreen() - g) <= 2 && std::abs(c.getBlue() - b) <= 2;
    };
    // The canvas is where whole rows hold its background (text edges hold a few such pixels too); the
    // spectrum is drawn in one colour of its own.
    int left = picture.getWidth(), right = -1, top = picture.getHeight(), bottom = -1;
    int peakX = -1, peakY = picture.getHeight();
    for (int y = 0; y < picture.getHeight(); ++y) {
        int rowLeft = picture.getWidth(), rowRight = -1, count = 0;
        for (int x = 0; x < picture.getWidth(); ++x) {
            const auto pixel = picture.getPixelAt(x, y);
            if (near(pixel, 0x1b, 0x1b, 0x1f)) {
                rowLeft = std::min(rowLeft, x), rowRight = std::max(rowRight, x);
                ++count;
            }
            if (near(pixel, 0x4f, 0xb0, 0xe0) && y < peakY)
                peakX = x, peakY = y;
        }
        if (count > 100) {
            left = std::min(left, rowLeft), right = std::max(right, rowRight);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    }
    ASSERT_GT(right - left, 300) << "no canvas in the screenshot";
    ASSERT_GE(peakX, left) << "no spectrum drawn";
    const double expectedX = left + (right - left + 1) * std::log(toneHz / 20.0) / std::log(1000.0);
    EXPECT_NEAR(peakX, expectedX, 3.0);
    // A tone at -6 dB of full scale reaches close to the top of a -100 to 0 dB scale.
    EXPECT_LT(peakY - top, (bottom - top) / 8);
}

// The analyzer meters and analyses both its inputs: with the tone on the right input alone, its "Input
// level" reads the tone's -6 dB and the peak of its spectrum stands at the tone. It passes the input
// through, as the host's recording shows in the second before the editor closed and in the second the
// host played on after it.
TEST_F(EditorEndToEnd, AnalyzerMetersAnalysesAndPassesTheRightInputAlone) {
    const auto recording = outputDir.getChildFile("editor-right-input.wav");
    const auto run = runEditor("right-input", { testAnalyzer.getFullPathName().toStdString(), "--seconds", openingSeconds, "--tone",
                                                std::to_string(toneHz), "--tone-channels", "right", "--record",
                                                recording.getFullPathName().toStdString(), "--after", "1" });
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    const auto seen = page(run);
    EXPECT_EQ(seen.value("levelShown", ""), "-6.0 dB") << seen;
    ASSERT_TRUE(seen["spectrum"].is_object() && seen["spectrum"]["peakHz"].is_number()) << seen;
    EXPECT_NEAR(seen["spectrum"]["peakHz"].get<double>(), toneHz, toneHz * 0.03) << seen;
    EXPECT_EQ(at(run, "/errors"), Json::array());

    ASSERT_EQ(at(run, "/record/out"), recording.getFullPathName().toStdString()) << run.output;
    const auto audio = readRecording(recording);
    EXPECT_EQ(audio.getNumSamples(), at(run, "/record/frames").get<int>());
    ASSERT_EQ(at(run, "/record/closedAt").size(), 1u) << run.output;
    const int closed = at(run, "/record/closedAt")[0].get<int>();
    EXPECT_GE(closed, 9 * 48000);   // the opening's ten seconds, less what they spent before the first block
    ASSERT_GE(audio.getNumSamples(), closed + 48000);
    for (const int start : { closed - 48000, closed }) {
        EXPECT_LT(audio.getRMSLevel(0, start, 48000), 1e-4f) << "from frame " << start;
        EXPECT_NEAR(audio.getRMSLevel(1, start, 48000), 0.5f / std::sqrt(2.0f), 0.01f) << "from frame " << start;
    }
}

// The analyser raises one frame of 2048 samples per pump whenever that much audio arrived: at 48 kHz
// some 23 frames a second, fewer than the pump's 62 ticks. A broad check on the counts the page saw.
TEST_F(EditorEndToEnd, AnalyzerPageReceivesSpectrumFramesAsFastAsItsInputFillsThem) {
    const auto& run = analyzerRun();
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    const auto frames = page(run)["spectrumFrames"];
    ASSERT_TRUE(frames.is_object()) << page(run);
    const double count = frames["count"].get<double>(), seconds = frames["seconds"].get<double>();
    ASSERT_GE(count, 16) << frames;
    ASSERT_GT(seconds, 1.0) << frames;   // the page listened for most of the opening
    const double perSecond = (count - 1) / seconds;
    const double filled = 48000.0 / 2048, pumped = 1000.0 / 16;
    EXPECT_GE(perSecond, filled / 2) << frames;
    EXPECT_LE(perSecond, pumped * 1.5) << frames;
}

// A gate held for 1.5 s at 120 BPM (three beats) with the grid [1, 2, 4]: two beats, one second, written
// as one 16-bit file into the private user-audio folder, and one "brisel.capture" event for the page.
TEST_F(EditorEndToEnd, GateHeldOneAndAHalfSecondsCapturesOneSecondOnTheGridIntoTheUserAudioFolder) {
    const auto& run = captureRun();
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    const auto captures = page(run)["captures"];
    ASSERT_TRUE(captures.is_array()) << page(run);
    ASSERT_EQ(captures.size(), 1u) << captures;
    EXPECT_EQ(captures[0]["source"], "probe-capture");
    EXPECT_EQ(captures[0]["durationMs"], 1000.0);
    const juce::File written(juce::String(captures[0]["filename"].get<std::string>()));
    EXPECT_EQ(written.getParentDirectory(), userAudio("capture")) << written.getFullPathName();
    // Closing the editor leaves the graph as it is: its counter stays past the gate, so no other take starts.
    const auto takes = userAudio("capture").findChildFiles(juce::File::findFiles, false, "*.wav");
    ASSERT_EQ(takes.size(), 1);
    EXPECT_EQ(takes[0], written);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(written.createInputStream().release(), true));
    ASSERT_NE(reader, nullptr) << written.getFullPathName();
    EXPECT_EQ(reader->sampleRate, 48000.0);
    EXPECT_EQ(reader->bitsPerSample, 16u);
    ASSERT_EQ(reader->numChannels, 1u);
    ASSERT_EQ(reader->lengthInSamples, 48000);
    juce::AudioBuffer<float> audio(1, 48000);
    reader->read(&audio, 0, 48000, 0, true, false);
    EXPECT_NEAR(audio.getMagnitude(0, 0, 48000), 0.25f, 1e-3f);   // the tone from the gate's rise on
    int upwardCrossings = 0;
    for (int i = 1; i < 48000; ++i)
        upwardCrossings += audio.getSample(0, i - 1) < 0.0f && audio.getSample(0, i) >= 0.0f ? 1 : 0;
    EXPECT_NEAR(upwardCrossings, 440, 1);
}

// What one bar of four beats at 120 BPM (two seconds) of the clips' recording should hold, checked on
// both channels: in each quarter second (half a beat) the level of the clip's sine where a node plays it
// (the first half of each of the bar's first three beats) and near silence elsewhere (a fade-out's tail),
// and each of those three starts at its beat's sample, to the millisecond. Empty when it holds all that.
std::string clipBarFaults(const juce::AudioBuffer<float>& audio, int bar) {
    constexpr int beat = 24000, window = 12000, tolerance = 48;
    std::string faults;
    for (int c = 0; c < 2; ++c) {
        const float height = probeClipHeights[c], sineRms = height / std::sqrt(2.0f);
        for (int w = 0; w < 8; ++w) {
            const int start = bar * 4 * beat + w * window;
            const bool sounding = w % 2 == 0 && w < 6;
            const float rms = audio.getRMSLevel(c, start, window);
            if (sounding ? rms < 0.85f * sineRms : rms > 0.2f * sineRms)
                faults += " channel " + std::to_string(c) + " quarter " + std::to_string(w) + ": RMS " + std::to_string(rms) + ";";
            if (!sounding)
                continue;
            int onset = std::max(0, start - 10 * tolerance);
            while (onset < start + window && std::abs(audio.getSample(c, onset)) < 0.2f * height)
                ++onset;
            if (std::abs(onset - start) > tolerance)
                faults += " channel " + std::to_string(c) + " beat " + std::to_string(w / 2) + " starts " + std::to_string(onset - start) + " samples off;";
        }
    }
    return faults;
}

// Closing the editor leaves the graph playing as its page left it: the clip that "brisel::rt_audio_clip",
// "brisel::rt_audio_clip:stretch" and "brisel::sample_seq_stretch" play on the first three beats of each
// bar sounds on those beats in every bar after the close, as it did in the bar before it.
TEST_F(EditorEndToEnd, ClipNodesPlayOnTheirBeatsAfterTheEditorCloses) {
    const auto& run = clipsRun();
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    const auto clips = page(run)["clips"];
    ASSERT_EQ(clips.value("graph", ""), "applied") << page(run);
    ASSERT_TRUE(clips["load"].is_object()) << clips;
    const auto closedAt = at(run, "/record/closedAt");
    ASSERT_EQ(closedAt.size(), 1u) << run.output;
    const int closed = closedAt[0].get<int>();

    const auto audio = readRecording(clipsRecording());
    ASSERT_EQ(audio.getNumChannels(), 2);
    const int frames = audio.getNumSamples();

    constexpr int barFrames = 96000;
    const int lastBarBefore = closed / barFrames - 1, firstBarAfter = (closed + barFrames - 1) / barFrames;
    ASSERT_GE(lastBarBefore, 0);
    ASSERT_EQ(clipBarFaults(audio, lastBarBefore), "") << "the bar before the close at frame " << closed;
    const int barsAfter = frames / barFrames - firstBarAfter;
    ASSERT_GE(barsAfter, 2) << frames;
    for (int bar = firstBarAfter; bar < firstBarAfter + barsAfter; ++bar)
        EXPECT_EQ(clipBarFaults(audio, bar), "") << "bar " << bar << ", after the close at frame " << closed;
}

// The same capture rendered offline passes its audio through and writes nothing.
TEST_F(EditorEndToEnd, OfflineRenderOfACaptureWritesNoFile) {
    const auto graph = dataHome->getFile().getChildFile("offline-capture.json");
    // At the offline rate of 44.1 kHz the gate falls after 1.5 s.
    graph.replaceWithText(R"([[0,1,"root"],[0,2,"brisel::capture"],[0,3,"le"],[0,4,"counter"],[0,5,"const"],)"
                          R"([0,6,"const"],[0,7,"const"],[0,8,"sin"],[0,9,"const"],[0,10,"mul"],[0,11,"const"],)"
                          R"([0,12,"phasor"],[2,1,2,0],[2,2,3,0],[2,2,7,0],[2,2,8,0],[2,3,4,0],[2,3,6,0],[2,4,5,0],)"
                          R"([2,8,10,0],[2,10,11,0],[2,10,12,0],[2,12,9,0],[3,1,"channel",0],[3,5,"value",1],)"
                          R"([3,6,"value",66150],[3,7,"value",120],[3,9,"value",440],[3,11,"value",6.283185307179586],)"
                          R"([3,2,"quantizationBeats",[1,2,4]],[3,2,"name","offline-capture"],[4,[1]],[5]])");
    const auto out = outputDir.getChildFile("offline-capture.wav");
    const auto rendered = runHost("offline", "offline-capture", { "--graph", graph.getFullPathName().toStdString(), "--seconds", "3",
                                                                 "--out", out.getFullPathName().toStdString() });
    ASSERT_EQ(rendered.exitStatus, 0) << rendered.output;
    EXPECT_NEAR(rendered.report.value("peak", 0.0), 1.0, 1e-3) << rendered.output;   // the tone went through
    EXPECT_TRUE(userAudio("offline-capture").findChildFiles(juce::File::findFiles, true, "*").isEmpty());
}

TEST_F(EditorEndToEnd, PageAsksForTheTrackPropertiesThatArrivedBeforeItLoaded) {
    ASSERT_EQ(analyzerRun().exitStatus, 0) << analyzerRun().output;
    EXPECT_EQ(page(analyzerRun())["track"], Json({ { "colour", "FF336699" }, { "name", trackName } }));
    // A host that names no track: the page still learns that there is none.
    EXPECT_EQ(page(instrumentRun())["track"], Json({ { "colour", "00000000" }, { "name", "" } }));
}

// Magnitude of one frequency in a Hann-windowed span of a channel (Goertzel's recurrence).
double magnitudeAt(const juce::AudioBuffer<float>& audio, int channel, int start, int length, double hz, double rate) {
    const double coefficient = 2 * std::cos(2 * juce::MathConstants<double>::pi * hz / rate);
    double previous = 0, older = 0;
    for (int i = 0; i < length; ++i) {
        const double window = 0.5 - 0.5 * std::cos(2 * juce::MathConstants<double>::pi * i / (length - 1));
        const double next = window * audio.getSample(channel, start + i) + coefficient * previous - older;
        older = previous;
        previous = next;
    }
    return std::sqrt(std::max(0.0, previous * previous + older * older - coefficient * previous * older)) / length;
}

struct Peak { double hz, magnitude; };

// The strongest frequency between two bounds, to a tenth of a hertz.
Peak peakBetween(const juce::AudioBuffer<float>& audio, int start, int length, double low, double high, double rate) {
    Peak best { low, 0 };
    const auto scan = [&](double from, double to, double step) {
        for (double hz = from; hz <= to; hz += step)
            if (const double m = magnitudeAt(audio, 0, start, length, hz, rate); m > best.magnitude)
                best = { hz, m };
    };
    scan(low, high, 1.0);
    scan(best.hz - 1.0, best.hz + 1.0, 0.1);
    return best;
}

// A project saved from the page reopens without an editor and plays host MIDI through the sound the
// bundle ships: the stored graph and the bundled sound are all it needs.
TEST_F(EditorEndToEnd, ChunkSavedByThePagePlaysHostMidiThroughTheBundledSoundWithoutTheEditor) {
    const auto& run = instrumentRun();
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    ASSERT_EQ(page(run)["played"], 3) << page(run);
    const auto chunk = dataHome->getFile().getChildFile("saved-by-page.json");
    ASSERT_TRUE(chunk.replaceWithText(at(run, "/state").dump()));

    // Middle C, then the C an octave up, each held for 0.8 s; velocities differ.
    constexpr double rate = 48000;
    struct Note { int number, velocity; double on, off; };
    const Note notes[] = { { 60, 100, 0.1, 0.9 }, { 72, 70, 1.2, 2.0 } };
    juce::MidiMessageSequence track;
    for (const auto& n : notes) {
        track.addEvent(juce::MidiMessage::noteOn(1, n.number, static_cast<juce::uint8>(n.velocity)), n.on * 960);
        track.addEvent(juce::MidiMessage::noteOff(1, n.number), n.off * 960);
    }
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote(480);   // at 120 BPM: 960 ticks a second
    midi.addTrack(track);
    const auto midiFile = dataHome->getFile().getChildFile("two-cs.mid");
    {
        juce::FileOutputStream stream(midiFile);
        stream.setPosition(0);
        stream.truncate();
        ASSERT_TRUE(midi.writeTo(stream));
    }

    const auto out = outputDir.getChildFile("reopened-playing-midi.wav");
    const auto rendered = runHost("render", "reopened", { instrument.getFullPathName().toStdString(), "--state",
                                                         chunk.getFullPathName().toStdString(), "--midi",
                                                         midiFile.getFullPathName().toStdString(), "--seconds", "2.5",
                                                         "--out", out.getFullPathName().toStdString() });
    ASSERT_EQ(rendered.exitStatus, 0) << rendered.output;
    const auto logs = dataHome->getFile().getChildFile("reopened").findChildFiles(juce::File::findFiles, true, "log.txt");
    ASSERT_EQ(logs.size(), 1) << "the plug-in wrote no log";
    const auto log = logs[0].loadFileAsString();
    EXPECT_TRUE(log.contains("Re-applied stored graph instructions")) << log;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(out.createInputStream().release(), true));
    ASSERT_NE(reader, nullptr) << out.getFullPathName();
    juce::AudioBuffer<float> audio(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    ASSERT_EQ(audio.getNumChannels(), 2);
    const auto at = [&](double seconds) { return static_cast<int>(seconds * rate); };

    double fundamentals[2] {};
    for (int k = 0; k < 2; ++k) {
        const auto& n = notes[k];
        const int start = at(n.on + 0.05), length = at(0.6);
        const double expected = 440 * std::pow(2.0, (n.number - 69) / 12.0);
        const auto fundamental = peakBetween(audio, start, length, 100, 1200, rate);
        EXPECT_NEAR(fundamental.hz, expected, expected * 0.005) << n.number;
        fundamentals[k] = fundamental.hz;
        // Not a sine: the second and third partials of a stiff string, a little sharp of the harmonics,
        // are well above what a pure tone leaves there.
        for (int partial : { 2, 3 }) {
            const auto found = peakBetween(audio, start, length, partial * fundamental.hz * 0.995,
                                           partial * fundamental.hz * 1.01, rate);
            EXPECT_GT(found.magnitude, fundamental.magnitude * 0.05) << n.number << " partial " << partial;
        }
        EXPECT_EQ(audio.getMagnitude(0, start, length), audio.getMagnitude(1, start, length)) << n.number;
        EXPECT_GT(audio.getRMSLevel(0, start, length), 0.01f) << n.number;
        // The note-off lets go of the sound within a few milliseconds.
        EXPECT_LT(audio.getMagnitude(0, at(n.off + 0.01), at(0.2)), 1e-4f) << n.number;
    }
    EXPECT_NEAR(fundamentals[1] / fundamentals[0], 2.0, 0.01);   // note 72 sounds an octave above note 60
    EXPECT_LT(audio.getMagnitude(0, 0, at(0.1)), 1e-6f);         // nothing before the first note
}

} // namespace
