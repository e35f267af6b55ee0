#pragma once
// Helpers for driving a runtime in tests: batches from JSON text, and rendering mono signals.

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

// Builds a batch the way the graph client does: creates, appends, properties, roots, commit. Roots
// built here do not fade, so that tests see every sample.
class GraphBuilder {
public:
    explicit GraphBuilder(NodeId firstId = 1) : nextId(firstId) {}

    NodeId node(const std::string& type, js::Object props = {}, std::vector<NodeId> children = {}) {
        const NodeId id = nextId++;
        creates.push_back(js::Array{0, id, type});
        for (NodeId child : children)
            appends.push_back(js::Array{2, id, child, 0});
        for (auto& [key, value] : props)
            properties.push_back(js::Array{3, id, key, value});
        return id;
    }
    NodeId constant(double value) { return node("const", {{"value", value}}); }
    NodeId input() { return node("in", {{"channel", 0}}); }
    NodeId root(NodeId child, int channel = 0) {
        const NodeId id = node("root", {{"channel", channel}, {"fadeInMs", 0}, {"fadeOutMs", 0}}, {child});
        roots.push_back(id);
        return id;
    }

    js::Array batch() const {
        js::Array out = creates;
        out.insert(out.end(), appends.begin(), appends.end());
        out.insert(out.end(), properties.begin(), properties.end());
        js::Array rootIds(roots.begin(), roots.end());
        out.push_back(js::Array{4, rootIds});
        out.push_back(js::Array{5});
        return out;
    }

private:
    NodeId nextId;
    js::Array creates, appends, properties;
    std::vector<NodeId> roots;
};

// Samples a root needs to fade in at the client's 20 ms, plus one for rounding.
inline std::size_t fadeSamples(double sampleRate) {
    return static_cast<std::size_t>(0.02 * sampleRate) + 2;
}

} // namespace elem::test
