#pragma once
// "brisel::fft": passes its first child through and, where the runtime's events are collected, sends
// the spectrum of each new frame of it as an "fft" event {source, data: {real, imag}}: N consecutive
// samples (frames do not overlap), windowed by a symmetric 4-term Blackman-Harris window, transformed
// by RealFft (its packed layout: entry 0 holds DC and Nyquist). At most one frame per collection.
//
// The audio thread only copies samples into a ring. The ring keeps the newest 8192 samples for the
// collector; it has room beyond those, so that the writer overtaking a read of a full 8192 (which the
// ring refuses rather than tear) stays rare and a frame of 8192 always comes.

#include "NodeProperties.h"
#include "RealFft.h"

#include <elem/GraphNode.h>
#include <elem/MultiChannelRingBuffer.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

namespace brisel {

template <typename FloatType>
class BriselFFTNode : public elem::GraphNode<FloatType> {
public:
    static constexpr std::size_t keptSamples = 8192;
    static constexpr std::size_t smallestSize = 256;

    BriselFFTNode(elem::NodeId id, double sampleRate, int blockSize)
        : elem::GraphNode<FloatType>(id, sampleRate, blockSize) {
        if (!resize(1024))
            throw elem::NodeMemoryBudget::Exhausted();
    }

    int setProperty(const std::string& key, const elem::js::Value& value, elem::SharedResourceMap&) override {
        if (key == "size") {
            if (!value.isNumber())
                return propertyWrongKind;
            const double requested = value.getNumber();
            if (!(requested >= smallestSize && requested < keptSamples + 1))
                return propertyNotAllowed;
            const auto size = static_cast<std::size_t>(requested);
            if ((size & (size - 1)) != 0)
                return propertyNotAllowed;
            if (size != frameSize && !resize(size))
                return propertyNotAllowed;
        } else if (key == "name" && !value.isString()) {
            return propertyWrongKind;
        }
        return elem::GraphNode<FloatType>::setProperty(key, value);
    }

    void process(const elem::BlockContext<FloatType>& context) override {
        if (context.numOutputChannels == 0 && context.numInputChannels == 0)
            return;
        if (context.numInputChannels == 0) {
            std::fill_n(context.outputData[0], context.numSamples, FloatType(0));
            return;
        }
        if (context.numOutputChannels > 0)
            std::copy_n(context.inputData[0], context.numSamples, context.outputData[0]);
        ring.write(context.inputData, 1, context.numSamples);
    }

    void processEvents(elem::EventHandler& handler) override {
        // What the ring holds beyond the newest 8192 samples is given up.
        for (std::size_t waiting = ring.size(); waiting > keptSamples; waiting = ring.size()) {
            FloatType* dest[1] = { discard.data() };
            ring.read(dest, 1, std::min(waiting - keptSamples, discard.size()));
        }
        if (ring.size() < frameSize)
            return;
        FloatType* dest[1] = { frame.data() };
        if (!ring.read(dest, 1, frameSize))
            return;
        for (std::size_t i = 0; i < frameSize; ++i)
            frame[i] *= window[i];
        fft->forward(frame.data(), spectrum.data());

        elem::js::Float32Array real(spectrum.size()), imag(spectrum.size());
        for (std::size_t k = 0; k < spectrum.size(); ++k) {
            real[k] = spectrum[k].real();
            imag[k] = spectrum[k].imag();
        }
        handler("fft", elem::js::Object { { "source", eventSource(*this) },
                                          { "data", elem::js::Object { { "real", std::move(real) }, { "imag", std::move(imag) } } } });
    }

    std::size_t size() const { return frameSize; }

private:
    static_assert(std::is_same_v<FloatType, float>, "the analyser's transform is single precision");

    // The frame's buffers and the transform's (its plan is about as large as its output), reserved before
    // they are built: false when the budget cannot hold them.
    bool resize(std::size_t size) {
        const std::size_t bytes = size * (3 * sizeof(float) + 2 * sizeof(std::complex<float>)) + 4096;
        auto memory = this->reserveMemory(bytes);
        if (!memory)
            return false;
        fft = std::make_unique<RealFft>(size);
        frameSize = size;
        window.resize(size);
        const float last = static_cast<float>(size - 1);
        for (std::size_t n = 0; n < size; ++n) {
            const float t = static_cast<float>(n) / last;
            window[n] = 0.35875f - 0.48829f * std::cos(6.2831855f * t) + 0.14128f * std::cos(12.566371f * t)
                        - 0.01168f * std::cos(18.849556f * t);
        }
        frame.assign(size, 0.0f);
        spectrum.assign(size / 2 + 1, {});
        frameMemory = std::move(*memory);
        return true;
    }

    elem::NodeMemoryBudget::Reservation frameMemory;
    std::unique_ptr<RealFft> fft;
    std::size_t frameSize = 0;
    std::vector<float> window;
    std::vector<float> frame;
    std::vector<std::complex<float>> spectrum;
    // The ring and the discard buffer, counted before either is built.
    elem::NodeMemoryBudget::Reservation fixedMemory = this->reserveMemoryOrThrow(3 * keptSamples * sizeof(FloatType));
    std::vector<FloatType> discard = std::vector<FloatType>(keptSamples);
    elem::MultiChannelRingBuffer<FloatType> ring { 1, 2 * keptSamples };
};

} // namespace brisel
