// The sample-sequence voice: regions, loops, the stretched path's input counts and priming, on a
// scripted engine with declared latencies.

#include "ScriptedStretchEngine.h"

#include <plugin-core/nodes/StretchVoice.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using brisel::test::ScriptedStretchEngine;
using Voice = brisel::StretchVoice<ScriptedStretchEngine>;
constexpr double rate = 48000;

std::shared_ptr<const elem::SharedResource> ramp(std::size_t length, int channels = 2) {
    std::vector<std::vector<float>> data(channels, std::vector<float>(length));
    std::vector<const float*> pointers;
    for (int c = 0; c < channels; ++c) {
        for (std::size_t i = 0; i < length; ++i)
            data[c][i] = float(i) * (c == 0 ? 1.0f : -1.0f);
        pointers.push_back(data[c].data());
    }
    return std::make_shared<elem::AudioBufferResource>(pointers.data(), pointers.size(), length);
}

brisel::StretchInfo info(std::shared_ptr<const elem::SharedResource> resource, std::optional<double> bpm, float shift = 0) {
    brisel::StretchInfo i;
    i.resource = std::move(resource);
    i.sampleBpm = bpm;
    i.shift = shift;
    return i;
}

TEST(StretchVoice, AtRatioOneWithoutShiftItCopiesTheSourceExactly) {
    Voice voice(rate, 512);
    voice.setup(info(ramp(5000), 120.0), 120, rate);
    std::vector<float> l(700), r(700);
    voice.render(l.data(), r.data(), 700);
    for (std::size_t i = 0; i < 700; ++i) {
        ASSERT_EQ(l[i], float(i));
        ASSERT_EQ(r[i], -float(i));
    }
    EXPECT_TRUE(voice.stretchEngine().calls.empty());
}

TEST(StretchVoice, ThroughATempoRampTheSourceLeadFollowsTheRatioSoThatWhatIsHeardStaysOnTheHostsPosition) {
    // Primed at a host tempo of 100 (ratio 1.2), then the host ramps on to 50 block by block: the source
    // read stays ahead of what the output has spanned by the engine's lead at the ratio of the moment.
    Voice voice(rate, 512);
    voice.setup(info(ramp(400000), 120.0), 100, rate);
    voice.prime(false);
    const auto& engine = voice.stretchEngine();
    double heard = 0;   // the source samples the output spans so far
    std::vector<float> l(256), r(256);
    for (int b = 0; b < 200; ++b) {
        const double bpm = 100 - 50.0 * b / 199;
        voice.setHostTempo(bpm);
        voice.render(l.data(), r.data(), 256);
        heard += 256 * bpm / 120;
        const double lead = engine.inputLatency() + engine.outputLatency() * bpm / 120;
        ASSERT_NEAR(double(voice.position()), heard + lead, 1.5) << "block " << b << " at " << bpm << " BPM";
    }
}

TEST(StretchVoice, AtHalfTheSamplesTempoItConsumesHalfAsMuchWithinHalfASample) {
    Voice voice(rate, 512);
    voice.setup(info(ramp(400000), 120.0), 60, rate);
    std::vector<float> l(333), r(333);
    long consumed = 0;
    for (int b = 1; b <= 300; ++b) {
        voice.render(l.data(), r.data(), 333);
        consumed += voice.stretchEngine().calls.back().input;
        EXPECT_NEAR(double(consumed), b * 333 / 2.0, 0.5 + 1e-9) << b;
    }
}

TEST(StretchVoice, TheRegionEndIsCutToTheSampleAndAStartBeyondTheLoopEndWrapsIntoIt) {
    Voice voice(rate, 512);
    auto i = info(ramp(48000), 120.0);
    i.endPosBeats = 10;   // 240000 samples: beyond the sample
    voice.setup(i, 120, rate);
    EXPECT_EQ(voice.regionEnd(), 48000u);

    i.endPosBeats.reset();
    i.startPosBeats = 1.5;                   // sample 36000
    i.loopPoints = std::make_pair(0.25, 0.5);   // 6000 .. 12000
    voice.setup(i, 120, rate);
    std::vector<float> l(10), r(10);
    voice.render(l.data(), r.data(), 10);
    EXPECT_EQ(l[0], float(6000 + (36000 - 6000) % 6000));
}

TEST(StretchVoice, LoopsOutsideTheRegionOrEmptyAfterRoundingCannotHang) {
    struct Case {
        double loopStart, loopEnd, endBeats;
    };
    for (const auto& k : { Case { 0.5, 4.0, 1.0 }, Case { 0.5, 0.5000001, 2.0 }, Case { 3.0, 5.0, 2.0 } }) {
        Voice voice(rate, 512);
        auto i = info(ramp(96000), 120.0);
        i.endPosBeats = k.endBeats;
        i.loopPoints = std::make_pair(k.loopStart, k.loopEnd);
        voice.setup(i, 120, rate);
        std::vector<float> l(4096), r(4096);
        for (int b = 0; b < 40; ++b)
            voice.render(l.data(), r.data(), 4096);   // returns: reading always moves on
        if (auto loop = voice.loopRange()) {
            EXPECT_LT(loop->first, loop->second);
            EXPECT_LE(loop->second, voice.regionEnd());
        }
    }
}

// Priming reads the latencies of the engine that plays, its output latency over the ratio plus its input
// latency: a start that nothing primed ahead plays on the full engine, or on the quick engine when asked;
// a retrigger from the region's start primed ahead over a block takes the primed full engine.
TEST(StretchVoice, PrimingReadsTheOutputLatencyOverTheRatioPlusTheInputLatencyOfTheEngineThatPlays) {
    using Engine = ScriptedStretchEngine;
    enum class Start { AtOnce, Quickly, PrimedAhead };
    struct Case { double host; Start start; };
    for (const auto& k : { Case { 60, Start::AtOnce }, Case { 240, Start::AtOnce }, Case { 60, Start::Quickly }, Case { 240, Start::Quickly },
                           Case { 60, Start::PrimedAhead }, Case { 240, Start::PrimedAhead } }) {
        Voice voice(rate, 512);
        voice.setup(info(ramp(400000), 120.0), k.host, rate);
        const double ratio = 120.0 / k.host;
        voice.prime(k.start != Start::AtOnce);
        std::vector<float> l(512), r(512);
        if (k.start == Start::PrimedAhead) {   // from the quick engine
            voice.render(l.data(), r.data(), 512);
            voice.primeAhead(512, voice.regionStart(), std::nullopt);
            voice.setReadPosition(voice.regionStart());
            voice.prime(true);
        }
        const auto& engine = voice.stretchEngine();
        const Engine* expectedEngine[] = { &voice.stretchEngines()[0], &voice.quickStretchEngine(), &voice.stretchEngines()[1] };
        EXPECT_EQ(&engine, expectedEngine[int(k.start)]) << k.host;
        int read = 0;
        for (const auto& call : engine.calls)
            read += call.kind == Engine::Call::SeekOutput || call.kind == Engine::Call::FeedAhead ? call.input : 0;
        const bool quick = k.start == Start::Quickly;
        const float output = float(quick ? Engine::declaredShortOutputLatency : Engine::declaredOutputLatency);
        const float input = float(quick ? Engine::declaredShortInputLatency : Engine::declaredInputLatency);
        const int expected = int(output * float(1.0 / ratio) + input);
        EXPECT_EQ(read, expected) << k.host;
        EXPECT_EQ(voice.position(), std::uint64_t(expected));
        // The next render starts with the sound where priming began.
        voice.render(l.data(), r.data(), 64);
        EXPECT_EQ(l[0], 0.0f);
        EXPECT_NEAR(l[10], float(std::floor(10 / ratio)), 1.0f) << k.host;
    }
}

TEST(StretchVoice, TheRatioStaysWithinATenthAndTenfoldAtAnyHostTempoAndPrimingWithinItsBuffer) {
    struct Case { double host, ratio; };
    for (const auto& k : { Case { 1e-12, 10 }, Case { 5, 10 }, Case { 60, 2 }, Case { 2000, 0.1 }, Case { 1e37, 0.1 }, Case { 1e300, 0.1 } }) {
        Voice voice(rate, 512);
        voice.setup(info(ramp(400000), 120.0), k.host, rate);
        EXPECT_DOUBLE_EQ(voice.stretchRatio(), k.ratio) << k.host;
        voice.setHostTempo(k.host);
        EXPECT_DOUBLE_EQ(voice.stretchRatio(), k.ratio) << k.host;
        voice.prime(false);
        const int lead = int(float(ScriptedStretchEngine::declaredOutputLatency) / float(k.ratio) + float(ScriptedStretchEngine::declaredInputLatency));
        EXPECT_EQ(voice.stretchEngine().calls.back().input, lead) << k.host;
    }
}

TEST(StretchVoice, AResetDropsTheSampleUntilTheNextSetup) {
    Voice voice(rate, 512);
    voice.setup(info(ramp(5000), 120.0), 120, rate);
    voice.reset();
    std::vector<float> l(64, 1.0f), r(64, 1.0f);
    voice.render(l.data(), r.data(), 64);
    for (float v : l)
        ASSERT_EQ(v, 0.0f);
    EXPECT_FALSE(voice.hasResource());
}

} // namespace
