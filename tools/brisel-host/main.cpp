// brisel-host: loads a VST3 bundle through the real entry points and reports on it, plays it into a WAV
// file, or shows its editor; or renders a graph offline without any bundle. Used by the tests and the
// README's main job.

#include "ComponentState.h"
#include "EditorSession.h"
#include "GraphRender.h"
#include "HostPlayer.h"
#include "Interruption.h"
#include "LogWatch.h"
#include "NumberOptions.h"
#include "OfflineRender.h"
#include "PluginBundle.h"
#include "RenderArguments.h"

#include <CLI/CLI.hpp>
#include <juce_audio_formats/juce_audio_formats.h>
#include <nlohmann/json.hpp>

#include <iostream>
#include <optional>

namespace {

using namespace brisel::host;

juce::MemoryBlock readChunkFile(const std::string& path) {
    juce::MemoryBlock chunk;
    const juce::File file(juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(path)));
    if (!file.existsAsFile() || !file.loadFileAsData(chunk))
        throw HostError("cannot read the chunk file: " + path);
    return chunk;
}

// A graph batch travels as a saved project carries it: the chunk's "graphState", in place of the
// edition's initial graph.
juce::MemoryBlock chunkWithGraph(const std::optional<juce::MemoryBlock>& state, const std::string& graph) {
    nlohmann::json chunk = { { "appState", nullptr } };
    if (state) {
        auto parsed = nlohmann::json::parse(static_cast<const char*>(state->getData()),
                                            static_cast<const char*>(state->getData()) + state->getSize(), nullptr, false);
        if (parsed.is_object() && parsed.contains("appState"))
            chunk["appState"] = parsed["appState"];
    }
    chunk["graphState"] = graph;
    const auto text = chunk.dump();
    return juce::MemoryBlock(text.data(), text.size());
}

juce::File fileArgument(const std::string& path) {
    return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(path));
}

std::string readGraphFile(const std::string& path) {
    const auto file = fileArgument(path);
    if (!file.existsAsFile())
        throw HostError("cannot read the graph file: " + path);
    return file.loadFileAsString().toStdString();
}

// The editor's recording keeps the openings, the time after them and this much more for the openings'
// own work, up to a limit that bounds its memory (some 230 MB for two channels).
constexpr double recordSlackSeconds = 30.0;
constexpr double maxRecordSeconds = 600.0;

void writeRecording(const juce::File& file, const juce::AudioBuffer<float>& audio) {
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(file.createOutputStream().release(), 48000, static_cast<unsigned>(audio.getNumChannels()), 32, {}, 0));
    if (writer == nullptr || !writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()))
        throw HostError("cannot write " + file.getFullPathName().toStdString());
}

// "NAME=FILE": an audio file the graph plays under NAME.
std::pair<std::string, juce::File> resourceArgument(const std::string& text) {
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size())
        throw HostError("a resource is given as NAME=FILE: " + text);
    return { text.substr(0, equals), fileArgument(text.substr(equals + 1)) };
}

// One line on standard error and exit code 1, as for every other bad input; a refused value reads
// "--OPTION takes ...: VALUE".
int printParseError(const CLI::ParseError& e) {
    std::string text = e.what();
    if (dynamic_cast<const CLI::ValidationError*>(&e) != nullptr && text.rfind("-", 0) == 0)
        if (const auto colon = text.find(": "); colon != std::string::npos)
            text.replace(colon, 2, " ");
    std::cerr << "brisel-host: " << text << std::endl;
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app { "Loads Brisel VST3 bundles headless" };
    app.require_subcommand(1);

    std::string bundle, out, graph, statePath, midiPath, inputPath, setPath;
    double seconds = 5, rate = 48000;
    std::string bpm = "120", timeSignature = "4/4", instances = "1";
    std::vector<std::string> graphsAt, renderGraphs;
    int block = 512;
    int openings = 1;
    bool playing = false;
    std::string screenshotPath;
    std::optional<std::string> trackName, trackColour;
    std::optional<double> toneFrequency;
    HostPlayer::Channels toneChannels = HostPlayer::Channels::both;
    std::vector<std::string> resources;

    auto* info = app.add_subcommand("info", "print the class information and buses as JSON");
    info->add_option("BUNDLE", bundle)->required();

    auto* render = app.add_subcommand("render", "play the plug-in into a 32-bit float WAV file");
    render->add_option("BUNDLE", bundle)->required();
    render->add_option("--out", out)->required();
    render->add_option("--graph", renderGraphs, "BATCH.json: once for every instance, or once per instance in order");
    render->add_option("--state", statePath);
    render->add_option("--seconds", seconds)->check(finiteIn(0, 86400));
    render->add_option("--rate", rate)->check(finiteIn(1000, 768000));
    render->add_option("--block", block)->check(wholeIn(1, 65536));
    render->add_option("--bpm", bpm, "tempo, or START:END for a linear ramp over the render");
    render->add_option("--time-signature", timeSignature, "N/D");
    render->add_flag("--playing", playing);
    render->add_option("--midi", midiPath);
    render->add_option("--input", inputPath);
    render->add_option("--resource", resources, "NAME=FILE: audio added to the live runtime before the graph");
    render->add_option("--instances", instances, "instances played in turn, writing OUT-1.wav ...");
    render->add_option("--graph-at", graphsAt, "SECONDS=BATCH.json: a batch applied between blocks at that time");
    bool realTime = false;
    render->add_flag("--real-time", realTime, "play each block at its time on the clock, as an audio device would");

    auto* state = app.add_subcommand("state", "print the state chunk after an optional restore");
    state->add_option("BUNDLE", bundle)->required();
    state->add_option("--set", setPath);

    auto* editor = app.add_subcommand("editor", "show the editor, then print its size, the state chunk and logged errors as JSON");
    editor->add_option("BUNDLE", bundle)->required();
    editor->add_option("--seconds", seconds, "how long the editor stays open")->check(finiteIn(0, 3600));
    editor->add_option("--screenshot", screenshotPath, "PNG file of the editor window, taken before the last opening ends");
    editor->add_option("--state", statePath, "chunk file restored before the editor opens");
    editor->add_option("--open", openings, "how many times the editor opens in turn; 0: never, the host only runs for --after seconds")
        ->check(wholeIn(0, 100));
    std::optional<double> hideAfter;
    editor->add_option("--hide-after", hideAfter, "seconds into each opening after which the host hides the window without closing the editor")
        ->check(finiteIn(0, 3600));
    editor->add_option("--tone", toneFrequency, "a sine of this frequency (Hz, at -6 dBFS) played into the input while the editor is open")
        ->check(CLI::Range(1.0, 24000.0));
    editor->add_option("--tone-channels", toneChannels, "the input channels the tone goes into: both, left or right (the other stays silent)")
        ->transform(CLI::CheckedTransformer(std::map<std::string, HostPlayer::Channels> {
            { "both", HostPlayer::Channels::both }, { "left", HostPlayer::Channels::left }, { "right", HostPlayer::Channels::right } }));
    std::optional<double> transportBpm, afterSeconds, beforeSeconds;
    editor->add_option("--before", beforeSeconds, "seconds the host runs with the plug-in loaded before the first opening, as when "
                                                  "a user opens the editor of an instance that exists already")
        ->check(finiteIn(0, 3600));
    std::string recordPath;
    editor->add_option("--transport", transportBpm, "the host's transport rolls from beat 0 at this tempo (BPM) while the host plays")
        ->check(finiteIn(1, 1000));
    editor->add_option("--record", recordPath, "32-bit float WAV file of what the plug-in puts out while the host plays");
    editor->add_option("--after", afterSeconds, "seconds the host plays on after the last opening closed")->check(finiteIn(0, 3600));
    editor->add_option("--instances", instances, "instances in the one host process; each opening opens the editor of each, "
                                                 "in a window of its own");
    editor->add_option("--track-name", trackName, "the track name the host hands over before the editor opens");
    editor->add_option("--track-colour", trackColour, "the track colour as 8 hexadecimal digits AARRGGBB, handed over with the name")
        ->check([](const std::string& text) {
            return text.size() == 8 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos
                       ? std::string()
                       : std::string("a colour is 8 hexadecimal digits AARRGGBB");
        });

    auto* offline = app.add_subcommand("offline", "render a graph batch into a 44.1 kHz 24-bit stereo WAV file without a plug-in");
    offline->add_option("--graph", graph, "JSON file of one instruction batch")->required();
    offline->add_option("--seconds", seconds)->required()->check(finiteIn(0, 3600));
    offline->add_option("--out", out)->required();
    offline->add_option("--resource", resources, "NAME=FILE: an audio file the graph plays under NAME");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0)
            return app.exit(e);   // the help
        return printParseError(e);
    }
    if (*render || *offline)
        stopOnInterruption();

    juce::ScopedJuceInitialiser_GUI juce;
    try {
        if (*offline) {
            GraphRenderOptions options;
            options.graph = fileArgument(graph);
            options.output = fileArgument(out);
            options.seconds = seconds;
            options.stop = &stopRequested();
            for (const auto& text : resources)
                options.resources.insert(resourceArgument(text));
            const auto summary = renderGraph(options);
            nlohmann::ordered_json report = { { "out", options.output.getFullPathName().toStdString() },
                                              { "frames", summary.frames },
                                              { "sampleRate", summary.sampleRate },
                                              { "channels", summary.channels },
                                              { "bitsPerSample", summary.bitsPerSample },
                                              { "peak", summary.peak } };
            std::cout << report.dump() << std::endl;
            return 0;
        }

        const auto bundleFile = fileArgument(bundle);
        if (*info) {
            auto classes = nlohmann::ordered_json::parse(classInfoJson(bundleFile));
            juce::AudioPluginFormatManager formats;
            formats.addFormat(new juce::VST3PluginFormat());
            auto instance = loadPlugin(formats, bundleFile, 48000, 512);
            classes["plugin"] = nlohmann::ordered_json::parse(busInfoJson(*instance));
            std::cout << classes.dump(2) << std::endl;
            return 0;
        }

        juce::AudioPluginFormatManager formats;
        formats.addFormat(new juce::VST3PluginFormat());

        if (*state) {
            const auto chunk = setPath.empty() ? std::optional<juce::MemoryBlock> {} : readChunkFile(setPath);
            auto instance = loadPlugin(formats, bundleFile, 48000, 512);
            if (chunk)
                setComponentChunk(*instance, *chunk);
            const auto current = getComponentChunk(*instance);
            std::cout << current.toString() << std::endl;
            return 0;
        }

        if (*editor) {
            const auto chunk = statePath.empty() ? std::optional<juce::MemoryBlock> {} : readChunkFile(statePath);
            const int count = parseInstances(instances);
            if (count > 1 && (toneFrequency || transportBpm || !recordPath.empty()))
                throw HostError("--instances plays none of them: it takes no --tone, --transport or --record");
            std::vector<std::unique_ptr<juce::AudioPluginInstance>> loaded;
            for (int i = 0; i < count; ++i) {
                auto& instance = loaded.emplace_back(loadPlugin(formats, bundleFile, 48000, 512));
                if (chunk)
                    setComponentChunk(*instance, *chunk);
                // Prepared, so that the page finds a graph runtime to drive.
                instance->setRateAndBufferSizeDetails(48000, 512);
                instance->prepareToPlay(48000, 512);
            }
            auto& instance = loaded.front();
            const LogWatch log(editionLogFile(instance->getName()));
            // As a host that knows its track does once the plug-in is set up: before any editor exists.
            if (trackName || trackColour) {
                juce::AudioProcessor::TrackProperties track;
                track.name = juce::String::fromUTF8(trackName.value_or("").c_str());
                if (trackColour)
                    track.colour = juce::Colour(static_cast<juce::uint32>(std::stoul(*trackColour, nullptr, 16)));
                for (auto& each : loaded)
                    each->updateTrackProperties(track);
            }

            EditorOptions options;
            options.seconds = seconds;
            options.openings = openings;
            options.hideAfter = hideAfter;
            if (!screenshotPath.empty())
                options.screenshot = fileArgument(screenshotPath);
            options.afterSeconds = afterSeconds.value_or(0.0);
            options.beforeSeconds = beforeSeconds.value_or(0.0);
            // The host plays blocks while the editor is open when it has something to play or keep.
            std::unique_ptr<HostPlayer> player;
            if (toneFrequency || transportBpm || !recordPath.empty()) {
                HostPlayer::Options playing { toneFrequency, toneChannels, transportBpm, 0.0 };
                if (!recordPath.empty())
                    playing.recordSeconds = std::min(maxRecordSeconds, options.beforeSeconds + openings * seconds + options.afterSeconds + recordSlackSeconds);
                player = std::make_unique<HostPlayer>(*instance, 48000, 512, playing);
            }
            auto closedAt = nlohmann::ordered_json::array();
            options.closed = [&] {
                if (player)
                    closedAt.push_back(player->framesPlayed());
            };
            std::vector<juce::AudioPluginInstance*> shownInstances;
            for (auto& each : loaded)
                shownInstances.push_back(each.get());
            const auto shown = showEditors(shownInstances, options);
            const auto recorded = player ? player->stop() : juce::AudioBuffer<float>();
            player.reset();
            const auto state = getComponentChunk(*instance).toString().toStdString();
            for (auto& each : loaded)
                each->releaseResources();

            const auto parsedState = nlohmann::ordered_json::parse(state, nullptr, false);
            nlohmann::ordered_json report = { { "width", shown.width },
                                              { "height", shown.height },
                                              { "openings", openings },
                                              { "editorCreatedMs", shown.openedMs.empty() ? 0.0 : shown.openedMs.front() },
                                              { "openedMs", shown.openedMs },
                                              { "state", parsedState.is_discarded() ? nlohmann::ordered_json(state) : parsedState },
                                              { "errors", log.errorLines() } };
            if (!recordPath.empty()) {
                const auto file = fileArgument(recordPath);
                writeRecording(file, recorded);
                report["record"] = { { "out", file.getFullPathName().toStdString() },
                                     { "frames", recorded.getNumSamples() },
                                     { "closedAt", closedAt } };
            }
            std::cout << report.dump() << std::endl;
            return 0;
        }

        RenderOptions options;
        options.output = fileArgument(out);
        options.seconds = seconds;
        options.sampleRate = rate;
        options.blockSize = block;
        options.tempo = parseTempo(bpm);
        options.timeSignature = parseTimeSignature(timeSignature);
        options.playing = playing;
        options.stop = &stopRequested();
        if (!midiPath.empty())
            options.midiFile = fileArgument(midiPath);
        if (!inputPath.empty())
            options.inputFile = fileArgument(inputPath);
        for (const auto& text : resources)
            options.resources.insert(resourceArgument(text));
        for (const auto& text : graphsAt)
            options.graphsAt.push_back(parseTimedBatch(text));
        const int count = parseInstances(instances);
        std::optional<DeviceClock> clock;
        if (realTime)
            options.clock = &clock.emplace(rate, block);

        if (renderGraphs.size() > 1 && renderGraphs.size() != static_cast<size_t>(count))
            throw HostError("--graph is given once, or once for each of the " + std::to_string(count) + " instances");
        // A graph travels in the state chunk, as a saved project carries it, in place of the initial
        // graph. One that needs resources first is applied after them, as the page does, to a runtime
        // that the chunk's empty graph left without nodes.
        const auto stored = statePath.empty() ? std::optional<juce::MemoryBlock> {} : readChunkFile(statePath);
        std::vector<std::optional<juce::MemoryBlock>> chunks(static_cast<size_t>(count), stored);
        const bool afterResources = !options.resources.empty();
        for (size_t i = 0; i < chunks.size() && !renderGraphs.empty(); ++i)
            chunks[i] = chunkWithGraph(stored, afterResources ? "[]" : readGraphFile(renderGraphs[renderGraphs.size() == 1 ? 0 : i]));
        if (afterResources)
            for (const auto& path : renderGraphs)
                options.graphs.push_back(fileArgument(path));

        std::vector<std::unique_ptr<juce::AudioPluginInstance>> loaded;
        std::vector<juce::AudioPluginInstance*> players;
        for (int i = 0; i < count; ++i) {
            auto& instance = loaded.emplace_back(loadPlugin(formats, bundleFile, rate, block));
            if (const auto& chunk = chunks[static_cast<size_t>(i)])
                setComponentChunk(*instance, *chunk);
            players.push_back(instance.get());
        }
        const auto results = renderToWav(players, options);
        auto reports = nlohmann::ordered_json::array();
        for (const auto& result : results)
            reports.push_back({ { "out", result.output.getFullPathName().toStdString() },
                                { "frames", result.frames },
                                { "peak", result.peak },
                                { "rms", result.rms } });
        auto report = count == 1 ? reports.front() : nlohmann::ordered_json { { "instances", reports } };
        if (clock)
            report["lateBlocks"] = clock->lateBlocks();
        std::cout << report.dump() << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "brisel-host: " << e.what() << std::endl;
        if (stopRequested().load())
            finishInterruption();
        return 1;
    }
}
