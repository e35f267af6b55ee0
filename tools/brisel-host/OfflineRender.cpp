/*
 * Renders one or more plug-in instances side by side, faster than real time or at a clock's pace,
 * each into a WAV file of its own. Input files are loaded first; then each instance is prepared,
 * given its resources and graph, and paired with a temporary file. One loop then feeds every
 * instance the same input, MIDI and transport block by block, applying timed batches between
 * blocks. The targets are replaced only after every file was completed, so an error before that
 * leaves them as they were.
 */
#include "OfflineRender.h"

#include "LogWatch.h"
#include "PluginBundle.h"
#include "RampPlayHead.h"

#include <plugin-core/core/GraphRuntimeAccess.h>
#include <plugin-core/nodes/AudioFileHelpers.h>
#include <plugin-core/nodes/AudioFileWriter.h>
#include <plugin-core/nodes/Resampling.h>

#include <elem/ReturnCode.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>

namespace brisel::host {

namespace {

// Merges all tracks into one list in time order, so that the render can walk it with a single
// index. Ticks become seconds first, while the file's tempo events are still at hand.
juce::MidiMessageSequence readMidi(const juce::File& file) {
    juce::FileInputStream stream(file);
    juce::MidiFile midi;
    if (!stream.openedOk() || !midi.readFrom(stream))
        throw HostError("cannot read the MIDI file: " + file.getFullPathName().toStdString());
    midi.convertTimestampTicksToSeconds();
    juce::MidiMessageSequence all;
    for (int track = 0; track < midi.getNumTracks(); ++track)
        all.addSequence(*midi.getTrack(track), 0.0);
    all.sort();
    return all;
}

std::unique_ptr<juce::AudioFormatReader> openInput(const juce::File& file) {
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        throw HostError("cannot read the input audio: " + file.getFullPathName().toStdString());
    return reader;
}

// A resource as the page's audio loading makes it: decoded, without MP3 encoder silence, at the rate.
juce::AudioBuffer<float> loadResource(const std::string& name, const juce::File& file, double sampleRate) {
    const auto path = file.getFullPathName().toStdString();
    juce::MemoryBlock bytes;
    if (!file.existsAsFile() || !file.loadFileAsData(bytes))
        throw HostError("cannot read the resource file: " + path);
    auto decoded = decodeAudioFileDataWithJuce(bytes);
    if (!decoded.ok())
        throw HostError("cannot decode the resource " + name + " (" + path + "): " + *decoded.error);
    auto resampled = resampleIfNeeded(playableSamples(*decoded.value), { decoded.value->sampleRate, sampleRate });
    if (!resampled.ok())
        throw HostError("cannot resample the resource " + name + " (" + path + "): " + *resampled.error);
    return std::move(*resampled.value);
}

std::string loadBatch(const juce::File& file) {
    // Checked here because loadFileAsString returns an empty string for a missing file, which
    // would hide the real cause.
    if (!file.existsAsFile())
        throw HostError("cannot read the graph file: " + file.getFullPathName().toStdString());
    return file.loadFileAsString().toStdString();
}

// The instance's live runtime, reached through the interface its component answers.
class RuntimeAccess {
public:
    explicit RuntimeAccess(juce::AudioPluginInstance& instance) {
        struct ComponentOf final : juce::ExtensionsVisitor {
            void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }
            Steinberg::FUnknown* component = nullptr;
        } visitor;
        // The visitor's VST3 method runs only for a VST3 instance; with another format the
        // component stays null and the constructor throws.
        instance.getExtensions(visitor);
        auto* component = visitor.component;
        void* found = nullptr;
        if (component == nullptr || component->queryInterface(graphRuntimeAccessIid, &found) != Steinberg::kResultOk || found == nullptr)
            throw HostError("the plug-in gives no access to its graph runtime");
        // A successful queryInterface has already added a reference, which the destructor
        // releases. When the constructor throws instead, the destructor does not run, so access is
        // never null there.
        access = static_cast<IGraphRuntimeAccess*>(found);
    }
    ~RuntimeAccess() { access->release(); }
    RuntimeAccess(const RuntimeAccess&) = delete;
    RuntimeAccess& operator=(const RuntimeAccess&) = delete;

    void add(const std::string& name, const juce::AudioBuffer<float>& audio) {
        const auto view = toConstBufferView(audio);
        if (access->addAudioResource(name.c_str(), view.pointers[0], view.pointers[1], audio.getNumSamples()) != Steinberg::kResultOk)
            throw HostError("the plug-in's runtime refused the resource " + name);
    }

    void apply(const std::string& batch, const std::string& what) {
        const auto code = access->applyInstructions(batch.c_str());
        // Two kinds of failure are told apart: the batch could not be taken as instructions at
        // all, or the runtime took it and returned an error code, which elem::describe puts into
        // words.
        if (code == IGraphRuntimeAccess::notApplied)
            throw HostError("the graph batch " + what + " is not a JSON array of instructions the runtime can apply");
        if (code != 0)
            throw HostError("the graph batch " + what + " failed: " + elem::describe(code));
    }

private:
    IGraphRuntimeAccess* access = nullptr;
};

std::string secondsText(double seconds) {
    std::ostringstream text;
    text << seconds;
    return text.str();
}

struct Batch {
    // The frame before which the batch is applied: 1.5 s at 48000 Hz is 72000.
    juce::int64 sample;
    std::string text;
    std::string what;
};

// One instance's side of the render: its access, its buffer and its file, written beside the target.
struct Voice {
    juce::AudioPluginInstance& instance;
    // Stays null when the render has no resources, graphs or timed batches, so a plug-in without
    // runtime access can still be rendered.
    std::unique_ptr<RuntimeAccess> access;
    std::unique_ptr<juce::TemporaryFile> temporary;   // removed unless it replaces the target
    std::unique_ptr<AudioFileWriter> writer;           // says whether every frame reached the disk
    juce::AudioBuffer<float> buffer;
    RenderResult result;
    // Sum over all output channels, kept in double because many small squares are added; it
    // becomes the RMS at the end.
    double sumSquares = 0;
};

std::unique_ptr<AudioFileWriter> openWriter(const juce::TemporaryFile& temporary, double sampleRate, int channels) {
    auto writer = std::make_unique<AudioFileWriter>();
    juce::WavAudioFormat wav;
    switch (writer->open(wav, temporary.getFile(), sampleRate, channels, 32)) {
    case AudioFileWriter::OpenResult::opened:
        return writer;
    case AudioFileWriter::OpenResult::noStream:
        throw HostError("cannot write " + temporary.getTargetFile().getFullPathName().toStdString());
    case AudioFileWriter::OpenResult::noWriter:
        break;
    }
    throw HostError("cannot write a WAV file with " + std::to_string(channels) + " channels");
}

// A write that failed (a full disk, an I/O error) ends the render; the target keeps what it held.
HostError writeFailed(const juce::File& target) {
    return HostError("cannot write " + target.getFullPathName().toStdString() + "; it is unchanged");
}

} // namespace

// With several instances the names are numbered from 1: out.wav becomes out-1.wav, out-2.wav and
// so on. A single instance keeps the name as given.
juce::File instanceOutput(const juce::File& output, int index, int count) {
    if (count == 1)
        return output;
    return output.getSiblingFile(output.getFileNameWithoutExtension() + "-" + juce::String(index + 1) + output.getFileExtension());
}

std::vector<RenderResult> renderToWav(const std::vector<juce::AudioPluginInstance*>& instances, const RenderOptions& options) {
    if (options.blockSize <= 0 || options.sampleRate <= 0 || options.seconds < 0)
        throw HostError("the block size and the rate must be positive, the length not negative");
    // Rounded to the nearest frame. A length of 0 skips the render loop, and the files are
    // completed without any frames.
    const auto total = static_cast<juce::int64>(std::llround(options.seconds * options.sampleRate));

    const auto midi = options.midiFile ? readMidi(*options.midiFile) : juce::MidiMessageSequence {};
    const auto input = options.inputFile ? openInput(*options.inputFile) : std::unique_ptr<juce::AudioFormatReader> {};
    std::vector<std::pair<std::string, juce::AudioBuffer<float>>> resources;
    for (const auto& [name, file] : options.resources)
        resources.emplace_back(name, loadResource(name, file, options.sampleRate));
    // One graph serves all instances; otherwise the graphs pair up with the instances by position.
    if (options.graphs.size() > 1 && options.graphs.size() != instances.size())
        throw HostError("a graph is given once, or once for each instance");
    std::vector<std::string> graphs;
    for (const auto& file : options.graphs)
        graphs.push_back(loadBatch(file));
    std::vector<Batch> batches;
    for (const auto& timed : options.graphsAt) {
        if (timed.seconds > options.seconds)
            throw HostError("--graph-at " + secondsText(timed.seconds) + " s is after the render's end");
        batches.push_back({ static_cast<juce::int64>(std::llround(timed.seconds * options.sampleRate)), loadBatch(timed.file),
                            timed.file.getFileName().toStdString() + " at " + secondsText(timed.seconds) + " s" });
    }
    // Stable, so batches that fall on the same frame are applied in the order they were given.
    std::stable_sort(batches.begin(), batches.end(), [](const Batch& a, const Batch& b) { return a.sample < b.sample; });
    const bool needsAccess = !resources.empty() || !graphs.empty() || !batches.empty();

    // Declared before the guard below and so destroyed after it: the instances let go of the play
    // head while it still exists.
    RampPlayHead playHead(options.tempo, options.timeSignature, options.sampleRate, total, options.playing);
    // Whatever ends the render, no instance keeps a pointer to this play head.
    struct PlayHeadRelease {
        const std::vector<juce::AudioPluginInstance*>& instances;
        ~PlayHeadRelease() {
            for (auto* instance : instances)
                instance->setPlayHead(nullptr);
        }
    } playHeadRelease { instances };
    // Preparing applies a restored chunk's graph; only the plug-in's log says when that failed.
    std::optional<LogWatch> log;
    // The watch must begin before the instances are prepared, since it only counts lines added
    // after it was made. The first instance's name picks the log for all of them.
    if (!instances.empty())
        log.emplace(editionLogFile(instances.front()->getName()));
    std::vector<Voice> voices;
    voices.reserve(instances.size());
    for (size_t i = 0; i < instances.size(); ++i) {
        auto& instance = *instances[i];
        instance.setPlayHead(&playHead);
        instance.setRateAndBufferSizeDetails(options.sampleRate, options.blockSize);
        instance.prepareToPlay(options.sampleRate, options.blockSize);
        auto& voice = voices.emplace_back(Voice { instance, nullptr, nullptr, nullptr, {}, {}, 0 });
        if (needsAccess) {
            voice.access = std::make_unique<RuntimeAccess>(instance);
            // A restored state rebuilds the runtime on the plug-in's message thread, possibly only now:
            // an empty batch waits for that, so the resources and batches reach the runtime that plays.
            voice.access->apply("[]", "(none)");
        }
        // Resources go in before the graph, which refers to them by name.
        for (const auto& [name, audio] : resources)
            voice.access->add(name, audio);
        if (!graphs.empty()) {
            const size_t own = graphs.size() == 1 ? 0 : i;
            voice.access->apply(graphs[own], options.graphs[own].getFileName().toStdString());
        }
        // The plug-in processes in place, so the buffer must hold the wider of its two sides: 2
        // inputs and 1 output need 2 channels. The file gets the output channels only.
        const int channels = juce::jmax(instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
        voice.buffer.setSize(channels, options.blockSize);
        voice.result.output = instanceOutput(options.output, static_cast<int>(i), static_cast<int>(instances.size()));
        voice.temporary = std::make_unique<juce::TemporaryFile>(voice.result.output);
        voice.writer = openWriter(*voice.temporary, options.sampleRate, instance.getTotalNumOutputChannels());
    }
    // Checked once all instances are prepared and before the first block. Throwing here destroys
    // the voices, and their temporary files go with them.
    if (log)
        for (const auto* failure : { "Failed to re-apply stored graph instructions", "Failed to parse stored graph instructions" })
            if (const auto messages = log->messagesStartingWith(failure); !messages.empty())
                throw HostError("the stored graph did not apply: " + messages.front());

    // Without an input file this has no channels, so the copying below does nothing and the
    // plug-in hears silence.
    juce::AudioBuffer<float> inputBlock(input != nullptr ? static_cast<int>(input->numChannels) : 0, options.blockSize);
    juce::MidiBuffer midiBlock;
    int nextEvent = 0;
    size_t nextBatch = 0;

    for (juce::int64 done = 0; done < total;) {
        // Looked at once for each block, so a stop waits for at most the block being processed and
        // the clock.
        if (options.stop != nullptr && options.stop->load())
            throw HostError("interrupted; " + options.output.getFullPathName().toStdString() + " is unchanged");
        if (options.clock != nullptr)
            options.clock->waitForBlock(done);
        // A block never runs past the next batch, so a batch is applied exactly at its frame, to
        // every instance before any of them plays on.
        for (; nextBatch < batches.size() && batches[nextBatch].sample <= done; ++nextBatch)
            for (auto& voice : voices)
                voice.access->apply(batches[nextBatch].text, batches[nextBatch].what);
        // Blocks are cut short at the next batch and at the end. With blocks of 512 and a batch at
        // 700, the blocks are 0 to 512, 512 to 700 and 700 to 1212. Batches due by now were
        // applied above, so at least one frame remains.
        juce::int64 blockEnd = std::min<juce::int64>(done + options.blockSize, total);
        if (nextBatch < batches.size())
            blockEnd = std::min(blockEnd, batches[nextBatch].sample);
        const int frames = static_cast<int>(blockEnd - done);

        if (input != nullptr) {
            // The last argument keeps the memory already allocated, so a short block and the full
            // one after it need no new allocation.
            inputBlock.setSize(inputBlock.getNumChannels(), frames, false, false, true);
            // Past the end of the input file the reader fills the block with silence, so the
            // render may be longer than its input.
            input->read(&inputBlock, 0, frames, done, true, true);
        }
        midiBlock.clear();
        const double blockEndSeconds = static_cast<double>(blockEnd) / options.sampleRate;
        for (; nextEvent < midi.getNumEvents(); ++nextEvent) {
            const auto& message = midi.getEventPointer(nextEvent)->message;
            if (message.getTimeStamp() >= blockEndSeconds)
                break;
            const auto offset = static_cast<int>(std::llround(message.getTimeStamp() * options.sampleRate)) - static_cast<int>(done);
            // Rounding can push an event just past its block: one at frame 511.7 belongs to the
            // block from 0 to 512 but rounds to 512, so it is held at 511.
            midiBlock.addEvent(message, juce::jlimit(0, frames - 1, offset));
        }

        for (auto& voice : voices) {
            auto& buffer = voice.buffer;
            buffer.setSize(buffer.getNumChannels(), frames, false, false, true);
            // Cleared first, so channels the input does not fill are silent instead of holding the
            // previous block's output.
            buffer.clear();
            for (int c = 0; c < std::min(inputBlock.getNumChannels(), buffer.getNumChannels()); ++c)
                buffer.copyFrom(c, 0, inputBlock, c, 0, frames);
            // Each instance gets its own copy, because processBlock may change the MIDI buffer it
            // is given.
            juce::MidiBuffer voiceMidi(midiBlock);
            voice.instance.processBlock(buffer, voiceMidi);
            if (!voice.writer->append(buffer.getArrayOfReadPointers(), static_cast<size_t>(frames)))
                throw writeFailed(voice.result.output);
            // Only output channels are measured, as the buffer may hold further ones that exist
            // for the input alone.
            for (int c = 0; c < voice.instance.getTotalNumOutputChannels(); ++c) {
                const float* samples = buffer.getReadPointer(c);
                for (int i = 0; i < frames; ++i) {
                    voice.result.peak = juce::jmax(voice.result.peak, std::abs(samples[i]));
                    voice.sumSquares += static_cast<double>(samples[i]) * samples[i];
                }
            }
            voice.result.frames = blockEnd;
        }
        // Moves on only after every instance has played the block, so all of them see the same
        // transport position.
        playHead.advance(frames);
        if (options.clock != nullptr)
            options.clock->blockDone(blockEnd);
        done = blockEnd;
    }

    // All files are completed before the first target is replaced: if the second instance's file
    // fails here, the first one's target is still untouched.
    for (auto& voice : voices)
        if (!voice.writer->finish())   // completes and closes the file
            throw writeFailed(voice.result.output);
    std::vector<RenderResult> results;
    for (auto& voice : voices) {
        if (!voice.temporary->overwriteTargetFileWithTemporary())
            throw HostError("cannot replace " + voice.result.output.getFullPathName().toStdString());
        // Gives back the runtime's reference before the instance releases its resources.
        voice.access.reset();
        voice.instance.releaseResources();
        // The mean runs over frames times channels: 100 frames of 0.5 on 2 channels sum to 50, and
        // 50 / 200 has the root 0.5. An empty render gives 0 instead of dividing by zero.
        const auto count = static_cast<double>(voice.result.frames) * juce::jmax(1, voice.instance.getTotalNumOutputChannels());
        voice.result.rms = count > 0 ? std::sqrt(voice.sumSquares / count) : 0.0;
        results.push_back(voice.result);
    }
    return results;
}

// One instance gives exactly one result, so front() is valid, and its file keeps the name in the
// options.
RenderResult renderToWav(juce::AudioPluginInstance& instance, const RenderOptions& options) {
    return renderToWav(std::vector<juce::AudioPluginInstance*> { &instance }, options).front();
}

} // namespace brisel::host
