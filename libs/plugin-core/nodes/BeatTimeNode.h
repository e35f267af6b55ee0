#pragma once
// "brisel::beat_time": a running count of beats. Children: tempo in BPM, run gate, reset gate. The run
// gate is read once per block (its first sample); a reset sample outputs 0 at that very sample.

#include <elem/GraphNode.h>

namespace brisel {

template <typename FloatType>
class BeatTimeNode : public elem::GraphNode<FloatType> {
public:
    using elem::GraphNode<FloatType>::GraphNode;

    void process(const elem::BlockContext<FloatType>& context) override {
        if (context.numOutputChannels == 0)
            return;
        FloatType* out = context.outputData[0];
        if (context.numInputChannels < 3) {
            std::fill_n(out, context.numSamples, FloatType(0));
            return;
        }
        const FloatType* bpm = context.inputData[0];
        const bool running = context.numSamples > 0 && context.inputData[1][0] > 0;
        const FloatType* resetGate = context.inputData[2];
        const double secondsPerSample = 1.0 / this->getSampleRate();

        for (std::size_t i = 0; i < context.numSamples; ++i) {
            if (resetGate[i] > 0)
                count = 0.0;
            out[i] = static_cast<FloatType>(count);
            if (running)
                count += (static_cast<double>(bpm[i]) / 60.0) * secondsPerSample;
        }
    }

private:
    double count = 0.0;
};

} // namespace brisel
