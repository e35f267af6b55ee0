// The analyser node: its sizes, its pass-through, when frames come, and the spectra they carry.

#include <plugin-core/nodes/BriselFFTNode.h>
#include <plugin-core/nodes/RealFft.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

using Node = brisel::BriselFFTNode<float>;

struct FftEvent {
    elem::js::Value source;
    std::vector<float> real, imag;
};

struct FftRig {
    Node node { 1, 48000, 512 };
    elem::SharedResourceMap resources;

    int set(const std::string& key, const elem::js::Value& value) { return node.setProperty(key, value, resources); }

    // Plays samples through the node in blocks of at most 512 and answers what came out.
    std::vector<float> play(const std::vector<float>& samples, std::size_t children = 1) {
        std::vector<float> out(samples.size(), -1.0f);
        for (std::size_t at = 0; at < samples.size(); at += 512) {
            const float* inputs[1] = { samples.data() + at };
            float* outputs[1] = { out.data() + at };
            elem::BlockContext<float> context;
            context.inputData = inputs;
            context.numInputChannels = children;
            context.outputData = outputs;
            context.numOutputChannels = 1;
            context.numSamples = std::min<std::size_t>(512, samples.size() - at);
            node.process(context);
        }
        return out;
    }

    std::vector<FftEvent> collect() {
        std::vector<FftEvent> events;
        elem::EventHandler handler = [&events](const std::string& type, const elem::js::Value& event) {
            EXPECT_EQ(type, "fft");
            const auto& object = event.getObject();
            const auto& data = object.at("data").getObject();
            events.push_back({ object.at("source"), data.at("real").getFloat32Array(), data.at("imag").getFloat32Array() });
        };
        node.processEvents(handler);
        return events;
    }
};

double windowSum(std::size_t n) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(n - 1);
        sum += 0.35875f - 0.48829f * std::cos(6.2831855f * t) + 0.14128f * std::cos(12.566371f * t) - 0.01168f * std::cos(18.849556f * t);
    }
    return sum;
}

TEST(FFTNode, AcceptsEveryPowerOfTwoSizeFrom256To8192AndRefusesTheRest) {
    FftRig rig;
    struct Case { elem::js::Value value; int code; std::size_t size; };
    const Case cases[] = {
        { elem::js::Value(512), 0, 512 },
        { elem::js::Value(1000), 6, 512 },
        { elem::js::Value(128), 6, 512 },
        { elem::js::Value(16384), 6, 512 },
        { elem::js::Value(0), 6, 512 },
        { elem::js::Value(-512), 6, 512 },
        { elem::js::Value(std::numeric_limits<double>::quiet_NaN()), 6, 512 },
        { elem::js::Value("512"), 5, 512 },
        { elem::js::Value(1024.9), 0, 1024 },
        { elem::js::Value(256), 0, 256 },
        { elem::js::Value(2048), 0, 2048 },
        { elem::js::Value(4096), 0, 4096 },
        { elem::js::Value(8192), 0, 8192 },
        { elem::js::Value(8192.5), 0, 8192 },
        { elem::js::Value(8193), 6, 8192 },
    };
    for (const auto& c : cases) {
        const auto before = rig.node.getPropertyWithDefault("size", {});
        EXPECT_EQ(rig.set("size", c.value), c.code) << elem::js::serialize(c.value);
        EXPECT_EQ(rig.node.size(), c.size) << elem::js::serialize(c.value);
        EXPECT_EQ(rig.node.getPropertyWithDefault("size", {}), c.code == 0 ? c.value : before) << elem::js::serialize(c.value);
    }
    EXPECT_EQ(rig.set("name", elem::js::Value(3)), 5);
    EXPECT_TRUE(rig.node.getPropertyWithDefault("name", {}).isUndefined());
    EXPECT_EQ(rig.set("colour", elem::js::Value(3)), 0);
}

TEST(FFTNode, PassesItsInputThroughAndSendsAFrameOnlyOnceNNewSamplesArrived) {
    FftRig rig;
    std::vector<float> samples(1000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::sin(0.01f * static_cast<float>(i * i % 977));
    EXPECT_EQ(rig.play(samples), samples);
    EXPECT_TRUE(rig.collect().empty());   // 1000 of 1024

    rig.play(std::vector<float>(1024 * 2 - 1000 + 24, 0.5f));
    const auto first = rig.collect();
    ASSERT_EQ(first.size(), 1u);           // one frame per collection
    EXPECT_EQ(first[0].real.size(), 513u);
    EXPECT_TRUE(first[0].source.isUndefined());
    EXPECT_EQ(rig.collect().size(), 1u);
    EXPECT_TRUE(rig.collect().empty());    // 24 left

    rig.set("name", elem::js::Value("left"));
    rig.play(std::vector<float>(1000, 0.5f));
    const auto named = rig.collect();
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].source, elem::js::Value("left"));

    // Without a child the output is silent and nothing reaches the ring.
    const auto silent = rig.play(std::vector<float>(2048, 0.5f), 0);
    EXPECT_EQ(silent, std::vector<float>(2048, 0.0f));
    EXPECT_TRUE(rig.collect().empty());
}

TEST(FFTNode, AtSize8192AFrameComesOnce8192SamplesHaveAccumulated) {
    FftRig rig;
    ASSERT_EQ(rig.set("size", elem::js::Value(8192)), 0);
    for (int block = 0; block < 15; ++block) {
        rig.play(std::vector<float>(512, 0.25f));
        EXPECT_TRUE(rig.collect().empty()) << block;
    }
    rig.play(std::vector<float>(512, 0.25f));
    const auto events = rig.collect();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].real.size(), 4097u);
    EXPECT_NEAR(events[0].real[0], 0.25 * windowSum(8192), 1e-2);

    // A backlog beyond the newest 8192 samples is given up: the next frame is of the newest.
    rig.play(std::vector<float>(20000, 0.5f));
    rig.play(std::vector<float>(8192, 1.0f));
    const auto newest = rig.collect();
    ASSERT_EQ(newest.size(), 1u);
    EXPECT_NEAR(newest[0].real[0], windowSum(8192), 1e-2);
}

TEST(FFTNode, AConstantGivesTheWindowsSumAsDCAndAnAlternatingInputAsNyquist) {
    for (std::size_t size : { 256u, 1024u, 4096u }) {
        FftRig rig;
        ASSERT_EQ(rig.set("size", elem::js::Value(static_cast<double>(size))), 0);
        rig.play(std::vector<float>(size, 1.0f));
        auto events = rig.collect();
        ASSERT_EQ(events.size(), 1u);
        const double sum = windowSum(size);
        EXPECT_NEAR(events[0].real[0], sum, sum * 1e-5) << size;
        EXPECT_NEAR(events[0].imag[0], 0.0, sum * 1e-5) << size;

        std::vector<float> alternating(size);
        for (std::size_t i = 0; i < size; ++i)
            alternating[i] = i % 2 == 0 ? 1.0f : -1.0f;
        rig.play(alternating);
        events = rig.collect();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_NEAR(std::abs(events[0].imag[0]), sum, sum * 1e-5) << size;
        EXPECT_NEAR(events[0].real[0], 0.0, sum * 1e-5) << size;
        EXPECT_EQ(events[0].real[size / 2], 0.0f);
        EXPECT_EQ(events[0].imag[size / 2], 0.0f);
    }
}

TEST(FFTNode, ASinesPeakIsAtItsBinWithHalfTheWindowedAmplitude) {
    for (const auto [size, bin] : { std::pair { 1024u, 37u }, std::pair { 512u, 100u }, std::pair { 2048u, 3u } }) {
        FftRig rig;
        ASSERT_EQ(rig.set("size", elem::js::Value(static_cast<double>(size))), 0);
        std::vector<float> sine(size);
        for (std::size_t i = 0; i < size; ++i)
            sine[i] = 0.8f * static_cast<float>(std::sin(2.0 * std::numbers::pi * bin * i / size + 0.3));
        rig.play(sine);
        const auto events = rig.collect();
        ASSERT_EQ(events.size(), 1u);
        std::size_t peak = 0;
        double peakMagnitude = 0.0;
        for (std::size_t k = 1; k < size / 2; ++k) {
            const double magnitude = std::hypot(events[0].real[k], events[0].imag[k]);
            if (magnitude > peakMagnitude) {
                peakMagnitude = magnitude;
                peak = k;
            }
        }
        EXPECT_EQ(peak, bin) << size;
        EXPECT_NEAR(peakMagnitude, 0.8 * windowSum(size) / 2.0, 0.8 * windowSum(size) * 0.01) << size;
    }
}

TEST(FFTNode, EachFrameIsWeightedByTheFourTermBlackmanHarrisWindow) {
    // A frame holding one impulse of height h at n has the DC term h * w[n]: an impulse at each place
    // in turn reads the whole window back, compared with the textbook window in double precision.
    for (const std::size_t size : { 256u, 512u }) {
        FftRig rig;
        ASSERT_EQ(rig.set("size", elem::js::Value(static_cast<double>(size))), 0);
        for (std::size_t n = 0; n < size; ++n) {
            const float height = 0.5f + float(n % 7) / 8.0f;
            std::vector<float> frame(size, 0.0f);
            frame[n] = height;
            rig.play(frame);
            const auto events = rig.collect();
            ASSERT_EQ(events.size(), 1u) << n;
            const double x = 2.0 * std::numbers::pi * double(n) / double(size - 1);
            const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
            ASSERT_NEAR(events[0].real[0] / height, w, 2e-6) << size << " " << n;
        }
    }
}

TEST(RealFft, MatchesTheDirectSumInThePackedLayout) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (std::size_t size : { 4u, 16u, 256u }) {
        std::vector<float> input(size);
        for (auto& x : input)
            x = noise(random);
        const auto kept = input;
        std::vector<std::complex<float>> spectrum(size / 2 + 1, { 9.0f, 9.0f });
        brisel::RealFft fft(size);
        fft.forward(input.data(), spectrum.data());
        EXPECT_EQ(input, kept);
        for (std::size_t k = 0; k <= size / 2; ++k) {
            std::complex<double> sum;
            for (std::size_t n = 0; n < size; ++n)
                sum += static_cast<double>(input[n]) * std::polar(1.0, -2.0 * std::numbers::pi * double(k * n % size) / double(size));
            const std::complex<double> expected = k == 0 ? std::complex<double>(sum.real(), 0.0) : sum;
            if (k == size / 2) {
                EXPECT_NEAR(spectrum[0].imag(), sum.real(), 1e-4) << size;   // Nyquist beside DC
                EXPECT_EQ(spectrum[k], std::complex<float>()) << size;
            } else {
                EXPECT_NEAR(spectrum[k].real(), expected.real(), 1e-4) << size << " " << k;
                if (k > 0)
                    EXPECT_NEAR(spectrum[k].imag(), expected.imag(), 1e-4) << size << " " << k;
            }
        }
    }
    EXPECT_THROW(brisel::RealFft(1000), std::invalid_argument);
}

} // namespace
