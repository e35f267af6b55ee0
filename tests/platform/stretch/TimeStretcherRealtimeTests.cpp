// The engine's audio-thread calls allocate, free and lock nothing, through ratio and pitch changes,
// seeks (at once and in steps), resets and flushes. The program links the audio-thread counters.

#include <stretch/TimeStretcher.h>

#include <AudioThreadCounters.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

TEST(TimeStretcherRealtime, ProcessingSeekingAndResettingAllocateFreeAndLockNothing) {
    stretch::TimeStretcher engine;
    // Configuring and filling the buffers happen before counting starts, so their allocations are
    // not held against the engine.
    engine.configure({ 2, 5760, 1440, false, 48000, 4096 });
    std::vector<float> input(40000), left(4096), right(4096);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = 0.4f * float(std::sin(0.03 * double(i)));
    const float* in[2] = { input.data(), input.data() };
    float* out[2] = { left.data(), right.data() };

    const auto counts = brisel::test::countOnAudioThread([&] {
        const double ratios[] = { 1.0, 0.8, 2.0, 0.1, 4.0, 10.0, 1.25 };
        // Fourteen rounds use each of the seven ratios twice, once in an even round and once in an
        // odd one, so each meets both stepped seeks below.
        for (int round = 0; round < 14; ++round) {
            const double ratio = ratios[round % 7];
            // The shift cycles through -6, -3, 0, 3 and 6 semitones; round 4 gives 2^(6/12), about
            // 1.41.
            engine.setPitchFactor(float(std::pow(2.0, (round % 5 - 2) * 3 / 12.0)));
            if (round % 3 == 0)
                engine.seek(in, 7200, ratio);
            else if (round % 3 == 1)
                engine.seekOutput(in, int(engine.inputLatency() + engine.outputLatency() / ratio), ratio);
            else
                engine.reset();
            // The same seeks in steps.
            const int wanted = round % 2 == 0 ? engine.beginSeek(7200, ratio) : (engine.beginSeekOutput(ratio), 7200);
            // The start pad is fed before any input, and the amount due is asked for again after
            // each piece.
            for (int pad = engine.startPadDue(); pad > 0; pad = engine.startPadDue())
                engine.feedAhead(nullptr, std::min(pad, 300));
            // Each piece rereads the start of the input, which is enough here because the sound is
            // not checked.
            for (int done = 0; done < wanted; done += 300)
                engine.feedAhead(in, std::min(300, wanted - done));
            for (int block = 0; block < 40; ++block)
                engine.process(in, int(512 / ratio), out, 512);
            engine.flush(out, 2880);
        }
    });
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.locks, 0);
}

} // namespace
