#include <plugin-core/ipc/JitterBuffer.h>
#include <plugin-core/ipc/StreamSettings.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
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

// A transmitter's frames of one size into a receiver's blocks of another, in the order in which they
// happen in real time: a frame arrives a little after the transmitter's block that made it ended (late
// by up to half the shorter of frame and block, varying from frame to frame), and a block is read at
// its start. With
// the target that the stream settings give for the frame size, the stream plays from its first block on
// without an underrun or a trim and at one latency, and no block starts with less than itself waiting.
TEST(JitterBuffer, TheTargetForTheLargestFrameCarriesFramesLongerAndShorterThanTheBlock) {
    constexpr double rate = 48000;
    struct Pair { std::size_t frame, block; };
    const Pair pairs[] = { { 1024, 256 }, { 512, 128 }, { 256, 1024 }, { 64, 512 }, { 2048, 64 } };
    for (const auto& p : pairs) {
        const std::size_t target = StreamSettings {}.targetFillFrames(rate, p.block, p.frame);
        JitterFigures totals;
        const std::size_t windowBlocks = std::max<std::size_t>(4, static_cast<std::size_t>(0.1 * rate) / p.block);
        JitterBuffer<float> buffer({ 1, 4 * target + 1, target, p.block, windowBlocks, &totals, p.frame });
        std::vector<float> frame(p.frame), out(p.block);
        std::size_t sent = 0, heardAt = 0;
        std::optional<double> latency;
        bool steady = true;
        for (std::size_t now = 0, nextRead = 0; now < 2 * static_cast<std::size_t>(rate) && steady;) {
            const std::size_t arrival = sent + p.frame + (sent / p.frame * 37) % (std::min(p.frame, p.block) / 2 + 1);
            if (arrival <= nextRead) {
                for (std::size_t i = 0; i < p.frame; ++i)
                    frame[i] = static_cast<float>(sent + i + 1);   // 0 stays silence
                const float* source[] = { frame.data() };
                ASSERT_EQ(buffer.write(source, 1, p.frame), p.frame) << p.frame << " into " << p.block;
                sent += p.frame;
                continue;
            }
            now = nextRead;
            std::fill(out.begin(), out.end(), 0.0f);
            float* destination[] = { out.data() };
            buffer.readAndAdd(destination, 1, p.block);
            nextRead += p.block;
            if (out.back() == 0.0f && heardAt == 0)
                continue;
            if (heardAt == 0) {
                heardAt = now;
                continue;   // it fades in
            }
            EXPECT_GE(totals.fill.load(), p.block) << p.frame << " into " << p.block << " at " << now;
            for (std::size_t i = 1; i < p.block; ++i)
                steady = steady && out[i] == out[i - 1] + 1;
            const double late = static_cast<double>(now) - out[0];
            steady = steady && (!latency || *latency == late);
            latency = late;
        }
        EXPECT_TRUE(steady) << p.frame << " into " << p.block << ": a break at latency " << latency.value_or(-1);
        EXPECT_GT(heardAt, 0u) << p.frame << " into " << p.block;
        EXPECT_EQ(totals.underruns.load(), 0u) << p.frame << " into " << p.block;
        EXPECT_EQ(totals.trims.load(), 0u) << p.frame << " into " << p.block;
    }
}

} // namespace
} // namespace brisel
