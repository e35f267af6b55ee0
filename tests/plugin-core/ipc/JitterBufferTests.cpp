#include <plugin-core/ipc/JitterBuffer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace brisel {
namespace {

constexpr std::size_t block = 64;
constexpr std::size_t target = 256;
constexpr std::size_t fade = JitterBuffer<float>::fadeFrames;

// A transmitter's frames into a jitter buffer and the receiver's blocks out of it. Frame f (from 1)
// of channel c holds (c + 1) x f, so every output sample names the frame it came from.
struct Link {
    JitterFigures totals;
    JitterBuffer<float> buffer { JitterBuffer<float>::Shape { 2, 1025, target, block, 4, &totals } };
    std::size_t written = 0;

    void write(std::size_t frames) {
        std::vector<float> a(frames), b(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            a[i] = static_cast<float>(written + i + 1);
            b[i] = 2 * a[i];
        }
        const float* source[] = { a.data(), b.data() };
        written += buffer.write(source, 2, frames);
    }

    // One block, added into silence; channel 1 must be twice channel 0 throughout.
    std::vector<float> read() {
        std::vector<float> a(block), b(block);
        float* destination[] = { a.data(), b.data() };
        buffer.readAndAdd(destination, 2, block);
        for (std::size_t i = 0; i < block; ++i)
            EXPECT_FLOAT_EQ(b[i], 2 * a[i]) << i;
        return a;
    }
};

bool silent(const std::vector<float>& samples) {
    for (float x : samples)
        if (x != 0.0f)
            return false;
    return true;
}

// After the fade, the samples name consecutive frames from `first` on.
void expectFramesFrom(const std::vector<float>& samples, std::size_t from, float first) {
    for (std::size_t i = from; i < samples.size(); ++i)
        ASSERT_EQ(samples[i], first + static_cast<float>(i)) << i;
}

TEST(JitterBuffer, PlaysOnlyOnceTheTargetFillWaitsAndThenFromTheOldestFrameThatKeepsTheTarget) {
    struct Case { std::size_t before; float firstFrame; std::uint64_t dropped; };
    // Exactly the target starts at the first frame; more drops what lies beyond the target.
    const Case cases[] = { { target, 1, 0 }, { target + 44, 45, 44 }, { target + 3 * block, 3 * block + 1, 3 * block } };
    for (const auto& c : cases) {
        Link link;
        link.write(target - 1);
        EXPECT_TRUE(silent(link.read())) << "one frame short of the target plays nothing";
        EXPECT_EQ(link.totals.fill.load(), target - 1);
        link.write(c.before - (target - 1));
        const auto first = link.read();
        EXPECT_LT(std::abs(first[0]), c.firstFrame / 8) << "it fades in";
        expectFramesFrom(first, fade, c.firstFrame);
        EXPECT_EQ(link.totals.trimmedFrames.load(), c.dropped) << c.before;
    }
}

TEST(JitterBuffer, AnUnderrunFadesOutAndWaitsForTheTargetBeforeItFadesBackIn) {
    // Frames that the block which underruns still finds: none, or some short of a block.
    for (const std::size_t leftOver : { std::size_t(0), std::size_t(40) }) {
        Link link;
        link.write(target);
        for (std::size_t played = 0; played < target; played += block)
            link.read();
        link.write(leftOver);
        auto underrun = link.read();
        EXPECT_EQ(link.totals.underruns.load(), 1u) << leftOver;
        // What trickles in waits for the target again; the fade may run on into the next block.
        link.write(target / 2);
        const auto next = link.read();
        underrun.insert(underrun.end(), next.begin(), next.end());
        expectFramesFrom(std::vector<float>(underrun.begin(), underrun.begin() + static_cast<std::ptrdiff_t>(leftOver)), 0,
                         static_cast<float>(target + 1));
        // From the last sample played down to silence over the fade, without a step.
        const float last = static_cast<float>(target + leftOver);
        for (std::size_t k = 0; k < fade; ++k)
            EXPECT_FLOAT_EQ(underrun[leftOver + k], last * static_cast<float>(fade - k - 1) / fade) << leftOver << " " << k;
        for (std::size_t i = leftOver + fade; i < underrun.size(); ++i)
            ASSERT_EQ(underrun[i], 0.0f) << leftOver << " " << i;

        // Once the target waits again, it fades in where the stream went on.
        link.write(target / 2);
        const auto again = link.read();
        EXPECT_LT(std::abs(again[0]), last / 8) << leftOver;
        expectFramesFrom(again, fade, last + 1);
        EXPECT_EQ(link.totals.underruns.load(), 1u);
    }
}

TEST(JitterBuffer, AFillThatStaysAboveTargetPlusOneBlockIsTrimmedBackWithACrossFadeAndABriefOneIsNot) {
    Link link;
    link.write(target);
    link.read();
    link.write(block);
    // A late delivery followed by two at once: the fill dips and comes back, and nothing is trimmed.
    for (int n = 0; n < 8; ++n) {
        const auto out = link.read();
        link.write(n % 2 == 0 ? 0 : 2 * block);
        ASSERT_EQ(out[0], out[block - 1] - (block - 1)) << "consecutive frames, block " << n;
    }
    EXPECT_EQ(link.totals.trims.load(), 0u);

    // A burst of three blocks beyond the steady deliveries: the fill stays 3 blocks above the target,
    // and once a whole window (4 blocks) saw it there the oldest go with a cross-fade, so the fill is
    // the target again.
    link.write(3 * block);
    std::vector<float> trimmed, before;
    for (int n = 0; n < 8 && link.totals.trims.load() == 0; ++n) {
        before = trimmed;
        trimmed = link.read();
        link.write(block);
    }
    ASSERT_EQ(link.totals.trims.load(), 1u) << "two windows passed without a trim";
    EXPECT_EQ(link.totals.trimmedFrames.load(), 3 * block);
    // The cross-fade runs from the old frames to the new, 3 blocks further on, and then the new play on.
    ASSERT_FALSE(before.empty());
    const float old = before.back() + 1;
    for (std::size_t i = 0; i < fade; ++i) {
        EXPECT_GE(trimmed[i], old + i) << i;
        EXPECT_LE(trimmed[i], old + i + 3 * block) << i;
    }
    expectFramesFrom(trimmed, fade, old + 3 * block);
    link.read();
    EXPECT_EQ(link.totals.fill.load(), target) << "the latency is back at the target";
}

} // namespace
} // namespace brisel
