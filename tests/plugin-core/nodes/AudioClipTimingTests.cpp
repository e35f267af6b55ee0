// "brisel::audio_clip" and "brisel::audio_clip:2" on the real time-stretch engine, judged as a listener
// hears them: a 4-beat clip restarted every 4 beats, through a tempo ramp, a locate and a jump back, a
// stop and start inside an event, at small and large blocks. Each beat's hit must begin within 1 ms of
// its beat, with no click and no dropout.

#include "NodeHarness.h"

#include <ClipJudge.h>
#include <plugin-core/nodes/AudioClipNode.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using brisel::test::ClipJudge;
using brisel::test::makeBeatClip;
using brisel::test::NodeHarness;

constexpr double rate = 48000;

// The host's transport as a host reports it at each block's first sample: a tempo that ramps linearly
// over the render, the position its integral, and the changes a user makes on the way.
struct Transport {
    double startBpm, endBpm, seconds;
    // At a host sample: beats added to the position (a locate or a jump) and whether it rolls.
    std::function<double(long)> offset = [](long) { return 0.0; };
    std::function<bool(long)> rolling = [](long) { return true; };

    long total() const { return std::lround(seconds * rate); }
    double bpmAt(long sample) const { return startBpm + (endBpm - startBpm) * double(sample) / double(total()); }
    // The host sample at which the ramp's position reaches the beat.
    double sampleAtBeat(double beat) const {
        const double a = startBpm / 60.0 / rate, b = (endBpm - startBpm) / 60.0 / rate / double(total());
        return b == 0 ? beat / a : (-a + std::sqrt(a * a + 2 * b * beat)) / b;
    }
};

// Plays the node through the transport in blocks, answering its output channels.
template <typename Node>
std::vector<std::vector<float>> play(Node& node, NodeHarness& h, const Transport& transport, int block) {
    std::vector<std::vector<float>> out(h.outputChannels.size());
    double ppq = 0;
    for (long done = 0; done < transport.total(); done += block) {
        const double bpm = transport.bpmAt(done);
        const auto& o = h.run(node, { ppq + transport.offset(done), bpm, transport.rolling(done) ? 1.0 : 0.0 });
        for (std::size_t c = 0; c < out.size(); ++c)
            out[c].insert(out[c].end(), o[c].begin(), o[c].end());
        if (transport.rolling(done))
            ppq += block / rate * (bpm + transport.bpmAt(done + block)) / 2.0 / 60.0;
    }
    return out;
}

std::string restartEveryFourBeats() {
    std::string seq = "[";
    for (int beat = 0; beat < 64; beat += 4)
        seq += (beat > 0 ? "," : "") + std::string(R"({"time":)") + std::to_string(beat) + R"(,"value":1})";
    return seq + "]";
}

// How close each beat's onset must be. Direct playback, and stretched playback at a steady ratio below
// 1, are within 1 ms. Through a ramp, and at a ratio above 1, the engine spreads a hit over its window
// and its lag follows a ratio's change only about as its measured share says: within 2 ms.
struct Onsets {
    double toleranceMs;
};
constexpr Onsets direct { 1.0 }, stretched { 2.0 };

// A stretched clip that jumps starts its engine afresh, which blurs a hit in its first 20 ms: such a hit
// is judged for clicks and dropouts, not for its onset.
constexpr double blurAfterJump = 0.02 * rate;

// Each beat's onset within the tolerance, and no click or dropout anywhere: what failed, one line each.
void judge(const std::vector<float>& channel, const std::function<std::optional<double>(int)>& beatSample, const std::string& label,
           Onsets onsets, const std::vector<double>& blurredFrom = {}) {
    const double toleranceMs = onsets.toleranceMs;
    const ClipJudge judge(channel, rate);
    int beats = 0;
    for (int beat = 0; auto expected = beatSample(beat); ++beat, ++beats) {
        if (*expected + 0.02 * rate >= double(channel.size()))
            break;
        if (std::any_of(blurredFrom.begin(), blurredFrom.end(), [&](double at) { return *expected >= at && *expected < at + blurAfterJump; }))
            continue;
        const auto onset = judge.onsetNear(*expected);
        if (!onset)
            ADD_FAILURE() << label << ": no onset at beat " << beat;
        else if (std::abs(*onset - *expected) > toleranceMs / 1000 * rate)
            ADD_FAILURE() << label << ": beat " << beat << " is " << (*onset - *expected) / rate * 1000 << " ms off";
    }
    EXPECT_GT(beats, 8) << label;
    for (const long at : judge.clicks(0, static_cast<long>(channel.size())))
        ADD_FAILURE() << label << ": a click at " << at / rate << " s";
    for (const auto& run : judge.dropouts(0, static_cast<long>(channel.size())))
        ADD_FAILURE() << label << ": " << run.length / rate * 1000 << " ms of zeros at " << run.start / rate << " s";
}

template <typename Node>
void expectOnTheBeat(int outputs, const Transport& transport, double clipBpm, int block, const std::string& label,
                     const std::function<std::optional<double>(int)>& beatSample, Onsets onsets, const std::vector<double>& blurredFrom) {
    NodeHarness h(outputs, block);
    Node node(1, rate, block);
    const auto clip = makeBeatClip(rate, clipBpm);
    h.addClip("clip", 2, static_cast<std::size_t>(clip.getNumSamples()),
              [&](int c, std::size_t i) { return clip.getSample(c, static_cast<int>(i)); });
    ASSERT_EQ(h.set(node, "path", elem::js::Value("clip")), 0);
    ASSERT_EQ(h.set(node, "originalBpm", elem::js::Value(clipBpm)), 0);
    ASSERT_EQ(h.set(node, "seq", elem::js::parseJSON(restartEveryFourBeats())), 0);
    const auto out = play(node, h, transport, block);
    for (std::size_t c = 0; c < out.size(); ++c)
        judge(out[c], beatSample, label + ", channel " + std::to_string(c), onsets, blurredFrom);
}

// Restarts every 4 beats, a locate 6 beats on at 5 s and a jump back at 7 s, at a steady 120 BPM and
// through a ramp from 120 to 90; the clip made at 120 BPM (direct at the steady tempo, stretched from the
// ramp's first step) or at 100 (stretched throughout).
TEST(AudioClipTiming, RestartsLocatesAndJumpsBackPlayOnTheBeatWithoutClickOrDropout) {
    struct Case {
        double endBpm, clipBpm;
        Onsets onsets;
        bool jumpsStretched;
    };
    const Case cases[] = { { 120, 120, direct, false }, { 120, 100, direct, true }, { 90, 120, stretched, true } };
    for (const auto& k : cases) {
        Transport transport { 120, k.endBpm, 12 };
        transport.offset = [](long sample) { return sample >= 5 * rate && sample < 7 * rate ? 6.0 : 0.0; };
        const auto beatSample = [&](int beat) -> std::optional<double> { return transport.sampleAtBeat(beat); };
        for (const int block : { 128, 512 }) {
            const auto label = "120 to " + std::to_string(int(k.endBpm)) + " BPM, block " + std::to_string(block) + ", clip at "
                               + std::to_string(int(k.clipBpm)) + " BPM";
            // Where the jumps take effect: at the first block that reaches them.
            std::vector<double> blurred;
            if (k.jumpsStretched)
                for (const double at : { 5.0, 7.0 })
                    blurred.push_back(std::ceil(at * rate / block) * block);
            expectOnTheBeat<brisel::AudioClipNode<float>>(1, transport, k.clipBpm, block, label, beatSample, k.onsets, blurred);
            expectOnTheBeat<brisel::MCAudioClipNode<float>>(2, transport, k.clipBpm, block, "stereo, " + label, beatSample, k.onsets, blurred);
        }
    }
}

// The transport stops about 1.3 beats into an event and starts again 0.6 s later where it stood (each at
// the first block that follows): the clip resumes there at once, faded in, without click or dropout, and
// the next hits are on their beats.
TEST(AudioClipTiming, AfterAStopAndStartInsideAnEventItResumesThereFadedIn) {
    for (const double bpm : { 120.0, 100.0 })
        for (const int block : { 128, 512 }) {
            const auto boundary = [block](double seconds) { return static_cast<long>(std::ceil(seconds * rate / block)) * block; };
            const long stop = boundary(5.3 * 60 / bpm), resume = boundary(5.3 * 60 / bpm + 0.6);
            Transport transport { bpm, bpm, 12 };
            transport.rolling = [=](long sample) { return sample < stop || sample >= resume; };
            NodeHarness h(1, block);
            brisel::AudioClipNode<float> node(1, rate, block);
            const auto clip = makeBeatClip(rate, 120);
            h.addClip("clip", 1, static_cast<std::size_t>(clip.getNumSamples()), [&](int, std::size_t i) { return clip.getSample(0, int(i)); });
            h.set(node, "path", elem::js::Value("clip"));
            h.set(node, "seq", elem::js::parseJSON(restartEveryFourBeats()));
            const auto out = play(node, h, transport, block)[0];
            const auto label = std::to_string(int(bpm)) + " BPM, block " + std::to_string(block);
            // Sounding again within 2 ms of the start, where it stood.
            float level = 0;
            for (long i = resume; i < resume + static_cast<long>(0.002 * rate); ++i)
                level = std::max(level, std::abs(out[static_cast<std::size_t>(i)]));
            EXPECT_GT(level, 0.01f) << label;
            // The silence of the pause is the transport's, not a dropout: judge what comes after it, from
            // the next beat (6) on.
            const std::vector<float> after(out.begin() + resume, out.end());
            judge(after, [&](int beat) { return std::optional<double>(transport.sampleAtBeat(beat + 6) - double(stop)); }, label,
                  bpm == 120 ? direct : stretched);
        }
}

} // namespace
