// Both bundles' editors in the headless host on a private X server with a window manager: the real page
// in the real web view drives the plug-in through its page functions, and what it did comes back in the
// state chunk the host prints. Each host run is shared by the cases that read it.

#include "ChildProcesses.h"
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
const juce::File outputDir { BRISEL_TEST_OUTPUT_DIR };
constexpr auto hostLimit = std::chrono::seconds(40);
// Each opening leaves the page time to load and answer on a busy machine (and, after a killed helper,
// for a new helper and web process to start).
constexpr const char* openingSeconds = "5";

void endAndReap(pid_t pid, int signal) {
    kill(pid, signal);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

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

        int pipeEnds[2];
        if (pipe2(pipeEnds, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        const pid_t host = brisel::test::spawnWithEnvironment(arguments, { "DISPLAY=" + desktop->name(), "XDG_DATA_HOME=" + home.getFullPathName().toStdString() }, &actions);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeEnds[1]);

        HostRun run;
        const auto deadline = Clock::now() + hostLimit;
        for (;;) {
            pollfd readable { pipeEnds[0], POLLIN, 0 };
            if (poll(&readable, 1, 50) > 0) {
                char buffer[4096];
                const auto got = read(pipeEnds[0], buffer, sizeof buffer);
                if (got <= 0)
                    break;
                run.output.append(buffer, static_cast<size_t>(got));
            }
            const auto helpers = helpersOf(host);
            run.helpersSeen.insert(helpers.begin(), helpers.end());
            if (onTick)
                onTick(run);
            if (Clock::now() > deadline) {
                close(pipeEnds[0]);
                endAndReap(host, SIGKILL);
                throw std::runtime_error("the host did not finish in time");
            }
        }
        close(pipeEnds[0]);
        int status = 0;
        while (waitpid(host, &status, 0) < 0 && errno == EINTR) {}
        run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // The plug-in's console log shares the host's output; the report is the last line.
        const auto lastLine = run.output.find_last_of('\n', run.output.size() >= 2 ? run.output.size() - 2 : 0);
        run.report = Json::parse(run.output.substr(lastLine == std::string::npos ? 0 : lastLine + 1), nullptr, false);
        if (!run.report.is_object())
            run.report = Json::object();
        return run;
    }

    static const HostRun& cached(const std::string& key, const std::function<HostRun()>& make) {
        auto found = runs.find(key);
        if (found == runs.end())
            found = runs.emplace(key, make()).first;
        return found->second;
    }

    // The page's own files of a run's data folder.
    static juce::File userFiles(const std::string& dataFolder) {
        return dataHome->getFile().getChildFile(dataFolder).getChildFile("Brisel/Plug-in");
    }

    // A second of a steady 0.25 at 44.1 kHz in the instrument run's user files, for the page to load.
    static juce::File writeProbeTone() {
        const auto file = userFiles("instrument").getChildFile("tone.wav");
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

    // The instrument, restored from a chunk, its editor opened twice, with a screenshot of the second. The
    // restored probe asks the page to load the tone and render it to "renders/probe.wav", and to play
    // notes 60 and 64 and release 60 through its MIDI path, one batch at a time.
    static const HostRun& instrumentRun() {
        return cached("instrument", [] {
            const auto chunk = dataHome->getFile().getChildFile("restore.json");
            const Json notes = Json::array({ Json::array({ { { "noteNumber", 60 }, { "velocity", 100 } } }),
                                             Json::array({ { { "noteNumber", 64 }, { "velocity", 50 } } }),
                                             Json::array({ { { "noteNumber", 60 }, { "velocity", 0 } } }) });
            const Json probe = { { "word", "restored" },
                                 { "notes", notes },
                                 { "files", { { "audio", juce::URL(writeProbeTone()).toString(false).toStdString() },
                                              { "output", "renders/probe.wav" } } } };
            chunk.replaceWithText(Json({ { "appState", { { "probe", probe } } }, { "graphState", "" } }).dump());
            return runEditor("instrument", { instrument.getFullPathName().toStdString(), "--seconds", openingSeconds, "--open", "2",
                                             "--state", chunk.getFullPathName().toStdString(), "--screenshot",
                                             screenshot().getFullPathName().toStdString() });
        });
    }

    static const HostRun& analyzerRun() {
        return cached("analyzer", [] {
            // A host that knows its track hands name and colour over before the editor opens.
            return runEditor("analyzer", { analyzer.getFullPathName().toStdString(), "--seconds", openingSeconds,
                                           "--track-name", trackName, "--track-colour", "FF336699" });
        });
    }

    static juce::File screenshot() { return outputDir.getChildFile("editor-instrument.png"); }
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

TEST_F(EditorEndToEnd, PageReceivesTheRestoredStateAsAStateUpdate) {
    const auto& run = instrumentRun();
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(page(run)["restored"]["word"], "restored");
    EXPECT_EQ(at(run, "/state/appState/probe/word"), "restored");
    EXPECT_TRUE(page(analyzerRun())["restored"].is_null());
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
    EXPECT_EQ(run.helpersSeen.size(), 2u);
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
    EXPECT_EQ(run.helpersSeen.size(), 2u);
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

TEST_F(EditorEndToEnd, PageAsksForTheTrackPropertiesThatArrivedBeforeItLoaded) {
    ASSERT_EQ(analyzerRun().exitStatus, 0) << analyzerRun().output;
    EXPECT_EQ(page(analyzerRun())["track"], Json({ { "colour", "FF336699" }, { "name", trackName } }));
    // A host that names no track: the page still learns that there is none.
    EXPECT_EQ(page(instrumentRun())["track"], Json({ { "colour", "00000000" }, { "name", "" } }));
}

// A project saved after notes were played and released reopens without an editor with the sound the page
// left: the stored graph builds everything from nothing.
TEST_F(EditorEndToEnd, ChunkSavedAfterPlayingNotesRendersTheSameGraphWithoutTheEditor) {
    const auto& run = instrumentRun();
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    ASSERT_EQ(page(run)["played"], 3) << page(run);
    const auto chunk = dataHome->getFile().getChildFile("saved-after-notes.json");
    ASSERT_TRUE(chunk.replaceWithText(at(run, "/state").dump()));
    const auto out = outputDir.getChildFile("reopened-after-notes.wav");
    const auto rendered = runHost("render", "reopened", { instrument.getFullPathName().toStdString(), "--state",
                                                         chunk.getFullPathName().toStdString(), "--seconds", "1",
                                                         "--out", out.getFullPathName().toStdString() });
    ASSERT_EQ(rendered.exitStatus, 0) << rendered.output;
    const auto logs = dataHome->getFile().getChildFile("reopened").findChildFiles(juce::File::findFiles, true, "log.txt");
    ASSERT_EQ(logs.size(), 1) << "the plug-in wrote no log";
    const auto log = logs[0].loadFileAsString();
    EXPECT_TRUE(log.contains("[info] ")) << log;
    EXPECT_FALSE(log.contains("Failed to re-apply stored graph instructions")) << log;
    EXPECT_FALSE(log.contains("Failed to parse stored graph instructions")) << log;

    // Note 64 is left sounding at velocity 50: a sine of 329.63 Hz at 0.15 * 50 / 127.
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(out.createInputStream().release(), true));
    ASSERT_NE(reader, nullptr) << out.getFullPathName();
    const int rate = static_cast<int>(reader->sampleRate);
    juce::AudioBuffer<float> audio(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    const int start = rate / 2;   // after the root's fade-in
    const float amplitude = 0.15f * 50.0f / 127.0f;
    for (int c = 0; c < 2; ++c) {
        EXPECT_NEAR(audio.getMagnitude(c, start, rate / 2), amplitude, 1e-3f) << c;
        EXPECT_NEAR(audio.getRMSLevel(c, start, rate / 2), amplitude / std::sqrt(2.0f), 1e-3f) << c;
        int upwardCrossings = 0;
        for (int i = start + 1; i < audio.getNumSamples(); ++i)
            upwardCrossings += audio.getSample(c, i - 1) < 0.0f && audio.getSample(c, i) >= 0.0f ? 1 : 0;
        EXPECT_NEAR(upwardCrossings, 329.63 / 2, 2) << c;
    }
}

} // namespace
