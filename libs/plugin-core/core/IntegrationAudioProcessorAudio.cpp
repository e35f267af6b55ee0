// The processor's audio path: building graph runtimes for the host's settings, handing them to the audio
// thread without a lock, and rendering every host block through the newest one.

#include "IntegrationAudioProcessor.h"

#include "JavascriptCall.h"
#include "Log.h"
#include "UserAudioDirectory.h"

#include "../nodes/HostAudioIO.h"
#include "../nodes/MusicalTime.h"
#include "../ipc/IPCElementaryNodes.h"
#include "../nodes/NodeFamilies.h"

namespace brisel {

namespace {

// Reuses the first list entry that nothing else holds (its old runtime is destroyed here, off the audio
// thread), or appends a new one.
std::shared_ptr<Runtime<float>> acquireRuntime(std::list<std::shared_ptr<Runtime<float>>>& list, int blockSize,
                                               double sampleRate) {
    for (auto& entry : list) {
        if (entry.use_count() == 1) {
            entry.reset();
            entry = std::make_shared<Runtime<float>>(sampleRate, blockSize);
            return entry;
        }
    }
    list.push_back(std::make_shared<Runtime<float>>(sampleRate, blockSize));
    return list.back();
}

} // namespace

void IntegrationAudioProcessor::prepareToPlay(double sampleRate, int samplesPerBlock) {
    setRateAndBufferSizeDetails(sampleRate, samplesPerBlock);
    {
        std::lock_guard lock(runtimeMutex);
        preparedSampleRate = sampleRate;
        preparedBlockSize = samplesPerBlock;
    }
    rebuildElemRuntime();
    inputScratch.setSize(2, juce::jmax(0, samplesPerBlock), false, false, true);
    outputScratch.setSize(2, juce::jmax(0, samplesPerBlock), false, false, true);
}

void IntegrationAudioProcessor::releaseResources() {
    elemRuntimeReset();
}

// Also from the host's thread (deactivation): in step with the page's edits of the node table.
void IntegrationAudioProcessor::elemRuntimeReset() {
    _withCurrentRuntime([](Runtime<float>* runtime) {
        if (runtime)
            runtime->reset();
    });
}

void IntegrationAudioProcessor::rebuildElemRuntime() {
    {
        // Hosts call prepareToPlay on their own thread while the editor may rebuild on the message
        // thread: the whole rebuild holds the lock, so rebuilds never interleave.
        std::lock_guard lock(runtimeMutex);
        _rebuildLocked();
    }
    _announceRebuild();
}

void IntegrationAudioProcessor::_rebuildForRestore(std::uint64_t restore) {
    {
        std::lock_guard lock(runtimeMutex);
        if (preparedBlockSize <= 0 || builtRestore >= restore)
            return;
        _rebuildLocked();
    }
    _announceRebuild();
}

void IntegrationAudioProcessor::_announceRebuild() {
    safeCallAsync.callAsync([this] { evaluateJavascriptInWebview(makeJavascriptCall("__didRebuildElemRuntime__", "")); });
    safeCallAsync.callAsyncIfNecessary([this] { dispatchTrackInfo(); });
}

// Called with runtimeMutex held.
void IntegrationAudioProcessor::_rebuildLocked() {
    auto runtime = acquireRuntime(runtimeList, preparedBlockSize, preparedSampleRate);
    currentRuntime = runtime;
    resourceDurations.clear();
    // The universal family came with the runtime; the stream family, with the processor's status
    // broadcaster, comes after these two.
    installBasicAndPluginNodes(*runtime, capturePathProvider, captureReports.sink());
    IPCElementaryNodes::forEach(runtime->installer(), &ipcStatusBroadcaster, streamSettings);
    // Before the stored graph, which may play them.
    if (preparedSampleRate > 0)
        for (const auto& sound : bundledSounds.atRate(preparedSampleRate))
            if (runtime->addSharedResource(sound.name, sound.resource))
                resourceDurations[sound.name] = sound.seconds;

    std::string stored;
    {
        std::lock_guard lock(stateMutex);
        stored = graphState;
        builtRestore = graphRestores;
    }
    if (!stored.empty() && !webViewAlive) {
        try {
            const auto batch = elem::js::parseJSON(stored);
            if (!batch.isArray())
                throw std::invalid_argument("the stored instructions are not an array");
            if (const int code = runtime->applyInstructions(batch.getArray()); code != 0)
                Log::warn(std::string("Failed to re-apply stored graph instructions: ") + elem::describe(code));
            else
                Log::debug("Re-applied stored graph instructions");
        } catch (const std::exception& e) {
            Log::warn(std::string("Failed to parse stored graph instructions: ") + e.what());
        }
    }
    _handOverRuntime(std::move(runtime));
}

// Called with runtimeMutex held.
void IntegrationAudioProcessor::_handOverRuntime(std::shared_ptr<Runtime<float>> runtime) {
    if (runtimeQueue.push(runtime))
        refusedRuntime.reset();
    else
        refusedRuntime = std::move(runtime);
}

PluginBlockContext IntegrationAudioProcessor::_makeBlockContext(juce::AudioPlayHead* playHead, const juce::MidiBuffer& midi) {
    midiEventCount = 0;
    for (const auto metadata : midi) {
        if (metadata.numBytes > 3 || midiEventCount >= midiEvents.size())
            continue;
        auto& event = midiEvents[midiEventCount++];
        for (int i = 0; i < 3; ++i)
            event.data[i] = i < metadata.numBytes ? metadata.data[i] : 0;
        event.samplePosition = metadata.samplePosition;
    }

    PluginBlockContext context;
    if (playHead != nullptr) {
        if (const auto position = playHead->getPosition()) {
            context.bpm = position->getBpm().orFallback(120.0);
            context.ppqPosition = position->getPpqPosition().orFallback(0.0);
            context.isPlaying = position->getIsPlaying();
            if (const auto signature = position->getTimeSignature()) {
                context.timeSigNumerator = signature->numerator;
                context.timeSigDenominator = signature->denominator;
            }
        }
    }
    context.midi = MidiBufferView({ midiEvents.data(), midiEventCount });
    return context;
}

void IntegrationAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) {
    const juce::ScopedNoDenormals noDenormals;

    // The newest queued runtime wins; the list still holds the ones let go of, so nothing is freed here.
    std::shared_ptr<Runtime<float>> next;
    while (runtimeQueue.pop(next))
        audioRuntime = std::move(next);

    // Read from the buses directly: copying the layout would allocate.
    const int hostInputs = getMainBusNumInputChannels();
    const int hostOutputs = getMainBusNumOutputChannels();
    const int blockSize = audioRuntime ? audioRuntime->getBlockSize() : 0;

    // A runtime built before the host's settings were known (blockSize 0) renders nothing.
    if (!audioRuntime || blockSize <= 0 || blockSize > outputScratch.getNumSamples()) {
        buffer.clear();
        midiEventCount = 0;
    } else {
        auto context = _makeBlockContext(getPlayHead(), midiMessages);
        const double sampleRate = audioRuntime->getSampleRate();
        const int total = buffer.getNumSamples();
        for (int offset = 0; offset < total; offset += blockSize) {
            const auto n = static_cast<size_t>(juce::jmin(total - offset, blockSize));
            if (hostInputs > 0)
                consumeInputFromHost({ buffer, inputScratch, static_cast<size_t>(offset), n, hostInputs });
            else
                inputScratch.clear();
            outputScratch.clear();

            const auto outView = toBufferView(outputScratch, { n, 0 });
            const auto inView = toBufferView(inputScratch, { n, 0 });
            context.midi.nextBlock(static_cast<int>(n));
            const float* inputs[2] = { inView.pointers[0], inView.pointers[1] };
            audioRuntime->process(inputs, inView.isMono() ? 1 : 2, outView.pointers.data(), outView.isMono() ? 1 : 2, n,
                                  &context);
            context.ppqPosition += samplesToBeatTime(static_cast<double>(n), context.bpm, sampleRate);
            if (copyOutputToHost({ outputScratch, buffer, n, static_cast<size_t>(offset), hostOutputs }))
                audioRuntime->markNonFiniteOutput();   // reported by the pump, off the audio thread
        }
    }

    for (size_t i = 0; i < midiEventCount; ++i) {
        const auto status = midiEvents[i].data[0];
        if (status >= 0x80 && status <= 0x9f)
            midiNoteQueue.push(midiEvents[i]);
    }
    midiMessages.clear();
}

} // namespace brisel
