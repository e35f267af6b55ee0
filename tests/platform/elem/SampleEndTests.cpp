// A "sample" voice that reaches the end of its sample reads towards silence there and nothing past
// it: the same sample followed in memory by loud values must play the same.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace elem;
using namespace elem::test;

constexpr double sampleRate = 1000;

// One channel of `size` samples within a longer buffer whose values past them are loud.
class GuardedResource final : public SharedResource {
public:
    explicit GuardedResource(const std::vector<float>& samples) : data(samples) { data.resize(samples.size() + 64, 1000.0f); }
    BufferView getChannelData(std::size_t channel) const override {
        return channel == 0 ? BufferView{data.data(), numSamples()} : BufferView{};
    }
    std::size_t numChannels() const override { return 1; }
    std::size_t numSamples() const override { return data.size() - 64; }

private:
    std::vector<float> data;
};

std::vector<float> play(std::shared_ptr<const SharedResource> resource, int blockSize, double rate, std::size_t frames) {
    Runtime<float> runtime(sampleRate, blockSize);
    runtime.addSharedResource("s", std::move(resource));
    GraphBuilder g;
    g.root(g.node("sample", {{"path", "s"}, {"mode", "trigger"}}, {g.constant(1), g.constant(rate)}));
    EXPECT_EQ(runtime.applyInstructions(g.batch()), 0);
    return render(runtime, frames, nullptr, static_cast<std::size_t>(blockSize)).left;
}

TEST(SampleNodes, AVoiceReadsNothingPastTheEndOfItsSample) {
    struct Case {
        std::size_t length;
        double rate;
        int blockSize;
    };
    // Lengths where a block's last position falls between the last sample and the end (63 x 0.75 =
    // 47.25 of 48, ...), and one where no block's does.
    const Case cases[] = {{48, 0.75, 16}, {64, 1.0, 16}, {47, 1.5, 16}, {39, 0.3, 64}, {639, 1.25, 512}, {41, 0.75, 64}};
    for (const auto& c : cases) {
        std::vector<float> samples(c.length);
        for (std::size_t i = 0; i < c.length; ++i)
            samples[i] = 0.5f + 0.4f * std::sin(0.7f * static_cast<float>(i));
        const float* channels[] = {samples.data()};
        const std::size_t frames = 1024;
        const auto plain = play(std::make_shared<AudioBufferResource>(channels, 1, c.length), c.blockSize, c.rate, frames);
        const auto guarded = play(std::make_shared<GuardedResource>(samples), c.blockSize, c.rate, frames);
        for (std::size_t i = 0; i < frames; ++i)
            ASSERT_EQ(guarded[i], plain[i]) << "length " << c.length << ", rate " << c.rate << ", block " << c.blockSize << ", sample " << i;
    }
}

} // namespace
