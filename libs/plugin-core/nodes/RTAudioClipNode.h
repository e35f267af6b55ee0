#pragma once
// "brisel::rt_audio_clip" (RTAudioClipNode<float, false>) and "brisel::rt_audio_clip:stretch"
// (RTAudioClipNode<float, true>) play a clip in musical time, sample-accurately: a block is cut at the
// sequence events inside it, a clip starts at its event's very sample without a fade, and playback
// re-seeks when it drifts 16 samples or more from the host's position. Children, read at each block's
// first sample: the time in beats, the host tempo in BPM, the run gate; the block's activity flag counts
// as a second gate. Fades take "fadeTimeMs" (8 ms by default).
//
// The plain node plays the clip sample for sample. The stretching node feeds it through the
// time-stretch engine so that a clip recorded at "originalBpm" follows the host's tempo ("shift"
// transposes it): a start primes the engine with the audio before the start position and runs off its
// latency, so that the first sample heard is the one at the start position; a start the sequence
// announces is primed ahead on a second engine, and one it does not (a locate or a loop's jump while
// rolling, the first start of a node built into a rolling graph) starts on a third, lighter engine (the
// short window: half the latency and the cost) from the start position itself; over the next blocks the
// second engine is primed for where that one will then be heard, and takes over there through a 5 ms
// cross-fade, unless the next announced start hands over to a primed engine first. The
// engine takes the clip at full level and a start inside an event fades its output in; the previous
// position's output fades out as a tail, at a new start or a jump of the host's position as at a stop or a
// fall of the run gate or activity flag; and a tempo change either updates the ratio (small steps, as in a tempo
// ramp) or fades the output out, switches tempo and fades back in.
//
// Positions are kept in double: each reader remembers in beats where the host's time should be at its
// next sample, which stays true across tempo changes.

#include "BeatClockInput.h"
#include "ClipFade.h"
#include "ClipSource.h"
#include "ClipStretchPath.h"
#include "ClipTiming.h"
#include "NodeProperties.h"
#include "StretchReports.h"

#include <elem/GraphNode.h>
#include <elem/builtins/ResetRequest.h>
#include <stretch/TimeStretcher.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

namespace brisel {

template <typename FloatType, bool Stretch, typename Engine = stretch::TimeStretcher>
class RTAudioClipNode : public elem::GraphNode<FloatType> {
    static_assert(std::is_same_v<FloatType, float>, "clips and the stretch engine are single precision");

public:
    RTAudioClipNode(elem::NodeId id, double sampleRate, int blockSize)
        : elem::GraphNode<FloatType>(id, sampleRate, blockSize), maxBlock(static_cast<std::size_t>(std::max(blockSize, 0))) {
        if constexpr (Stretch)
            path.configure(*this, sampleRate, maxBlock);
        setFadeTime(8.0);
    }

    int setProperty(const std::string& key, const elem::js::Value& value, elem::SharedResourceMap& resources) override;

    // Any thread, also while the audio thread renders: carried out at the start of the next block.
    void reset() override { resetRequest.request(); }

    template <bool S = Stretch, typename = std::enable_if_t<S>>
    const Engine& stretchEngine() const {
        return path.engine();
    }
    // The two engines of the full window, one of which an announced start primes while the other plays.
    template <bool S = Stretch, typename = std::enable_if_t<S>>
    const std::array<Engine, 2>& stretchEngines() const {
        return path.engines;
    }
    // The lighter engine a start that nothing announced plays on, until it hands back to a full one.
    template <bool S = Stretch, typename = std::enable_if_t<S>>
    const Engine& quickStretchEngine() const {
        return path.quick;
    }

    void processEvents(elem::EventHandler&) override {
        if constexpr (Stretch) {
            for (const auto& engine : path.engines)
                logStretchReports(engine);
            logStretchReports(path.quick);
        }
    }

    void process(const elem::BlockContext<FloatType>& context) override;

private:
    static constexpr double eventTolerance = 1e-6;   // beats
    static constexpr std::size_t maxPlayed = 2;      // clip channels played

    struct Reader {
        ClipFade fade;
        std::size_t position = 0;   // next clip sample to read
        double mark = 0;            // beats: the host's time at the reader's next sample
        std::size_t pendingStart = 0;
        double pendingSamples = 0;  // clip samples from the event's start to the pending start
        bool primeDue = false;      // the stretching node primes the engine before it reads
    };

    // What a block reads once and every segment of it uses.
    struct BlockState {
        bool run = false, active = true;
        double hostBpm = 120, beatsPerSample = 0;
        double tempo = 120;   // the tempo that sets the stretch ratio
    };

    struct NoStretch {};

    using StretchPath = ClipStretchPath<FloatType, Engine>;

    const seq::SequenceMap* events() const { return emptied ? &emptySequence : source.events(); }

    void forgetEvents() { hasCurrent = hasNext = false; }

    // Following the sequence and the host's time (RTAudioClipNodePlayback.h).
    void setFadeTime(double milliseconds);
    void fadeOut(Reader& reader);
    // Audio thread: what reset() asked for.
    void carryOutReset();
    // The tempo behind the ratio. The plain node plays at the host's tempo. The stretching node keeps a
    // committed tempo: a small step is taken at once (a ramp), any other change fades the output out,
    // is committed once it is silent, and fades it back in; returning to the committed tempo while
    // fading out fades straight back in.
    double trackTempo(double bpm, bool& rampStep);
    // A ramp's tempo moves within every block, and hosts sum it up in their own way: what playback is
    // off by less than the drift threshold is taken as the host's reckoning rather than as drift.
    void rebaseMark(double t);
    double clipTempo() const;
    double ratio() const;
    bool seekCondition(double t) const;
    // Decides at time t for a segment of m samples whether to seek, and seeks.
    void decide(double t, std::size_t m);
    void seek(double t, std::size_t m);
    // Clip samples from the start of an event at `eventBeat` to time t, at the clip's tempo.
    double samplesIntoEvent(double t, double eventBeat) const;
    // Where a reader starting that many samples into its event reads first; the stretching node reads
    // the full engines' input latency ahead.
    std::size_t startPosition(double beatSamples) const;
    std::size_t startPosition(double beatSamples, int ahead) const;
    void clear(const elem::BlockContext<FloatType>& context, std::size_t offset, std::size_t m);
    // Renders m samples from offset at time t; a segment after the block's first decides for itself.
    void render(const elem::BlockContext<FloatType>& context, std::size_t offset, std::size_t m, double t, bool decideHere);
    // Adds count samples of the reader to the destination's channels; its read position moves on by
    // count and its mark by the beats given. The plain node runs the reader's fade here, each channel
    // from the same start; the stretching node feeds the engine a sounding reader at full level and fades
    // the engine's output instead (scaleByFade), so that what the engine holds is the clip as it is.
    void mix(Reader& reader, float* const* destination, std::size_t channels, std::size_t count, double beats);

    // The stretching node's engines (RTAudioClipNodeStretching.h).
    void renderStretched(const elem::BlockContext<FloatType>& context, std::size_t offset, std::size_t m, double beats);
    // The clip samples before a start that the engine's seek takes.
    std::size_t historyLength(std::size_t start) const;
    // The input that runs off the engine's output latency at a ratio.
    std::size_t runOffLength(double r) const;
    // Starts the quick engine at the reader's pending start, with no history: its output begins with the
    // sound at the start position, and the reader goes on as far ahead as the quick engine's latency.
    void startQuickly(Reader& reader, double r);
    // The source samples a full engine's seekOutput takes at a ratio: its latencies.
    std::size_t fullLead(double r) const;
    // After a block on the quick engine: plans the hand-back to the standby full engine a few blocks on
    // and primes it by a share of a block's input.
    void primeHandBack(std::size_t n);
    // The planned hand-over: the primed full engine plays on from the reader's place, the quick engine
    // fades out beside it.
    void handBackToFull(Reader& reader);
    // Clip samples from..from + count of the stream a start primed ahead is fed, from `at` on, at full
    // level; a mono clip's second channel is silence.
    void readClipAhead(std::size_t from, float* left, float* right, std::size_t at, std::size_t count) const;
    // readClipAhead() as the hand-back reads the source: count samples from `from` into the two channels.
    auto sourceReads() const {
        return [this](float* l, float* r, std::size_t from, std::size_t count) { readClipAhead(from, l, r, 0, count); };
    }
    // After a block: primes the other engine for the next start it can see, by as much input as the
    // playing engine took in the block. While rolling that is the next start event, reached at the
    // sample the block cuts it at; while the transport stands, a start where it stands.
    void primeAhead(double t, std::size_t n);
    std::size_t maxAheadSamples() const { return static_cast<std::size_t>(this->getSampleRate()); }

    void applyOutputFade(const elem::BlockContext<FloatType>& context);
    // Multiplies count samples of each channel by the fade, each channel running it from the same start.
    static void scaleByFade(ClipFade& fade, float* const* channels, std::size_t numChannels, std::size_t count);

    std::size_t maxBlock;
    ClipSource source;
    const seq::SequenceMap emptySequence {};   // the sequence after a reset, until "seq" is set again
    bool emptied = false;
    elem::ResetRequest resetRequest;
    AtomicNumber sourceStartMs { 0.0 }, startBeatOffset { 0.0 };
    AtomicNumber loopLengthInBeats { std::numeric_limits<double>::infinity() };
    AtomicNumber originalBpm { 120.0 };
    BeatClockInput time;

    std::array<Reader, 2> readers {};
    std::size_t active = 0;
    seq::SequenceMap::const_iterator current {}, next {};
    bool hasCurrent = false, hasNext = false;
    BlockState block;
    bool previousRun = false, previousActive = true;
    std::optional<double> lastHostBpm;
    std::conditional_t<Stretch, StretchPath, NoStretch> path;
};

} // namespace brisel

#include "RTAudioClipNodePlayback.h"
#include "RTAudioClipNodeStretching.h"
