#pragma once
// Helpers for driving a runtime in tests: batches from JSON text, and rendering mono signals.

#include "GraphBuilder.h"

#include "elem/Runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace elem::test {

inline js::Array batch(const std::string& json) {
    return js::parseJSON(json).getArray();
}

inline int applyJson(Runtime<float>& runtime, const std::string& json) {
    return runtime.applyInstructions(batch(json));
}

// Renders numSamples of output channel 0 (and 1, when asked), feeding `input` to input channel 0,
// in host blocks of `hostBlock` samples.
struct Rendered {
    std::vector<float> left, right;
};

inline Rendered render(Runtime<float>& runtime, std::size_t numSamples, const std::vector<float>* input = nullptr,
                       std::size_t hostBlock = 512) {
    Rendered out{std::vector<float>(numSamples), std::vector<float>(numSamples)};
    std::vector<float> silence(hostBlock, 0.0f);
    for (std::size_t offset = 0; offset < numSamples; offset += hostBlock) {
        const std::size_t n = std::min(hostBlock, numSamples - offset);
        const float* in[] = {input ? input->data() + offset : silence.data()};
        float* outs[] = {out.left.data() + offset, out.right.data() + offset};
        runtime.process(in, 1, outs, 2, n);
    }
    return out;
}

// Samples a root needs to fade in at the client's 20 ms, plus one for rounding.
inline std::size_t fadeSamples(double sampleRate) {
    return static_cast<std::size_t>(0.02 * sampleRate) + 2;
}

} // namespace elem::test
