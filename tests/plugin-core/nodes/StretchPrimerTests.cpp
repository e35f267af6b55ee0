// Priming a start ahead beside the playing engine, on the real engine: the primed engine's steps fall in
// blocks where the playing one took none, the first input after its reset too, the priming ends before
// the start's block, and the primed engine then sounds as one primed all at once.

#include <plugin-core/nodes/StretchPrimer.h>

#include <stretch/TimeStretcher.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr double rate = 48000;

// The real engine, counting the calls that feed it ahead.
struct CountedEngine : stretch::TimeStretcher {
    void feedAhead(const float* const* input, int count) {
        ++feeds;
        TimeStretcher::feedAhead(input, count);
    }
    int feeds = 0;
};

std::unique_ptr<CountedEngine> makeEngine(float pitch) {
    auto engine = std::make_unique<CountedEngine>();
    engine->configure({ 2, int(0.12 * rate), int(0.03 * rate), false, rate, 4096 });
    engine->setPitchFactor(pitch);
    return engine;
}

// A tone that glides and differs between the channels.
float source(int channel, std::size_t i) {
    const double t = double(i) / rate;
    return 0.4f * float(std::sin(2 * M_PI * (channel == 0 ? 300 + 40 * t : 470 - 25 * t) * t));
}

void process(stretch::TimeStretcher& engine, std::size_t& read, int n, double ratio, double& carry, float* const* out) {
    const double want = n / ratio + carry;
    const int count = int(want);
    carry = want - count;
    std::vector<float> left(static_cast<std::size_t>(count)), right(static_cast<std::size_t>(count));
    for (int j = 0; j < count; ++j) {
        left[std::size_t(j)] = source(0, read + std::size_t(j));
        right[std::size_t(j)] = source(1, read + std::size_t(j));
    }
    read += std::size_t(count);
    const float* in[2] = { left.data(), right.data() };
    engine.process(in, count, out, n);
}

TEST(StretchPrimer, BesideThePlayingEngineItStepsAloneEndsBeforeTheStartAndSoundsAsPrimedAtOnce) {
    struct Case {
        int block;
        double ratio;
        float pitch;
        bool alone;   // the blocks left take every step beside the playing engine's
    };
    for (const auto& k : { Case { 128, 0.8, 1.19f, true }, Case { 256, 0.8, 1.19f, false }, Case { 128, 1.6, 0.84f, true },
                           Case { 512, 0.8, 1.19f, false } }) {
        const int n = k.block;
        auto playing = makeEngine(k.pitch), primed = makeEngine(k.pitch), atOnce = makeEngine(k.pitch);
        std::vector<float> left(static_cast<std::size_t>(n)), right(static_cast<std::size_t>(n));
        float* out[2] = { left.data(), right.data() };
        std::size_t read = 0;
        double carry = 0;
        for (int b = 0; b < 30; ++b)
            process(*playing, read, n, k.ratio, carry, out);

        // A start 0.4 s ahead (a beat at 150 BPM), reading first at `start` after the latencies' lead.
        const std::size_t start = 200000;
        const auto lead = std::size_t(primed->inputLatency() + primed->outputLatency() / k.ratio);
        const auto readAhead = [&](float* l, float* r, std::size_t from, std::size_t count) {
            for (std::size_t j = 0; j < count; ++j) {
                l[j] = source(0, start + from + j);
                r[j] = source(1, start + from + j);
            }
        };
        brisel::StretchPrimer primer;
        primer.configure(16384);
        primed->beginSeekOutput(k.ratio);
        primer.begin(*primed, { start, k.ratio }, lead);
        const std::size_t blocks = std::size_t(0.4 * rate) / std::size_t(n);
        int together = 0, firstFeedBlock = -1;
        bool firstFeedBesideAStep = false;
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::size_t playingSteps = playing->stepsTaken(), primedSteps = primed->stepsTaken();
            process(*playing, read, n, k.ratio, carry, out);
            const int feeds = primed->feeds;
            primer.feedBeside(*primed, *playing, n / k.ratio, blocks - 1 - b, readAhead);
            const bool playingStepped = playing->stepsTaken() != playingSteps;
            together += playingStepped && primed->stepsTaken() != primedSteps ? 1 : 0;
            if (firstFeedBlock < 0 && primed->feeds > feeds) {
                firstFeedBlock = int(b);
                firstFeedBesideAStep = playingStepped;
            }
        }
        EXPECT_EQ(primer.remaining(), 0u) << n << ", ratio " << k.ratio << ": the priming ends before the start's block";
        if (k.alone) {
            EXPECT_EQ(together, 0) << n << ", ratio " << k.ratio;
            EXPECT_FALSE(firstFeedBesideAStep) << n << ", ratio " << k.ratio << ", block " << firstFeedBlock;
        }
        primer.finish(*primed, readAhead);

        // The same start primed in one go sounds the same from the start on.
        atOnce->beginSeekOutput(k.ratio);
        atOnce->feedAhead(nullptr, atOnce->startPadDue());
        std::vector<float> leadLeft(lead), leadRight(lead);
        readAhead(leadLeft.data(), leadRight.data(), 0, lead);
        const float* leadIn[2] = { leadLeft.data(), leadRight.data() };
        atOnce->feedAhead(leadIn, int(lead));
        const std::size_t length = 4096;
        std::array<std::vector<float>, 2> fromPrimed { std::vector<float>(length), std::vector<float>(length) }, fromAtOnce = fromPrimed;
        std::size_t readPrimed = start + lead, readAtOnce = start + lead;
        double carryPrimed = 0, carryAtOnce = 0;
        for (std::size_t at = 0; at < length; at += std::size_t(n)) {
            float* intoPrimed[2] = { fromPrimed[0].data() + at, fromPrimed[1].data() + at };
            float* intoAtOnce[2] = { fromAtOnce[0].data() + at, fromAtOnce[1].data() + at };
            process(*primed, readPrimed, n, k.ratio, carryPrimed, intoPrimed);
            process(*atOnce, readAtOnce, n, k.ratio, carryAtOnce, intoAtOnce);
        }
        // The engine's phases depend a little on the pieces its input came in, and wander apart with
        // time; input out of place would differ by as much as the signal.
        for (int c = 0; c < 2; ++c) {
            double difference = 0, level = 0;
            for (std::size_t j = 0; j < 2400; ++j) {
                difference += std::pow(double(fromPrimed[c][j]) - fromAtOnce[c][j], 2);
                level += std::pow(double(fromAtOnce[c][j]), 2);
            }
            EXPECT_LT(std::sqrt(difference / level), 0.1) << n << ", ratio " << k.ratio << ", channel " << c;
        }
    }
}

} // namespace
