#pragma once
// Runs one custom node block by block the way the runtime does, with constant children per block.

#include <elem/GraphNode.h>
#include <elem/SharedResource.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace brisel::test {

struct NodeHarness {
    NodeHarness(int outputs, int blockSize) : outputChannels(outputs, std::vector<float>(blockSize)), block(blockSize) {}

    // Adds a clip whose sample i of channel c is the value given by the function.
    template <typename Sample>
    void addClip(const std::string& name, int channels, std::size_t length, Sample sample) {
        std::vector<std::vector<float>> data(channels, std::vector<float>(length));
        std::vector<const float*> pointers;
        for (int c = 0; c < channels; ++c) {
            for (std::size_t i = 0; i < length; ++i)
                data[c][i] = sample(c, i);
            pointers.push_back(data[c].data());
        }
        resources.add(name, std::make_shared<elem::AudioBufferResource>(pointers.data(), pointers.size(), length));
    }

    // One block with the given child values (none: no children) and activity flag; answers the outputs.
    const std::vector<std::vector<float>>& run(elem::GraphNode<float>& node, std::vector<double> children,
                                               std::size_t samples = 0, bool active = true) {
        if (samples == 0)
            samples = block;
        inputs.assign(children.size(), std::vector<float>(samples));
        std::vector<const float*> in;
        for (std::size_t c = 0; c < children.size(); ++c) {
            std::fill(inputs[c].begin(), inputs[c].end(), static_cast<float>(children[c]));
            in.push_back(inputs[c].data());
        }
        std::vector<float*> out;
        for (auto& channel : outputChannels) {
            channel.assign(samples, 12345.0f);   // a node must write every sample it owns
            out.push_back(channel.data());
        }
        elem::BlockContext<float> context;
        context.inputData = in.data();
        context.numInputChannels = in.size();
        context.outputData = out.data();
        context.numOutputChannels = out.size();
        context.numSamples = samples;
        context.active = active;
        node.process(context);
        return outputChannels;
    }

    int set(elem::GraphNode<float>& node, const std::string& key, const elem::js::Value& value) {
        return node.setProperty(key, value, resources);
    }

    elem::SharedResourceMap resources;
    std::vector<std::vector<float>> outputChannels;
    std::vector<std::vector<float>> inputs;
    std::size_t block;
};

// Runs two nodes side by side, rolling at a tempo for `blocks` blocks from time t on, a step of beats
// apart, and appends the first two output channels of each to its recording.
template <typename Recording>
void runSideBySide(NodeHarness& ha, elem::GraphNode<float>& a, Recording& recordedA, NodeHarness& hb, elem::GraphNode<float>& b,
                   Recording& recordedB, int blocks, double t, double step, double bpm) {
    for (int k = 0; k < blocks; ++k, t += step) {
        const auto& x = ha.run(a, { t, bpm, 1 });
        const auto& y = hb.run(b, { t, bpm, 1 });
        for (int c = 0; c < 2; ++c) {
            recordedA[c].insert(recordedA[c].end(), x[c].begin(), x[c].end());
            recordedB[c].insert(recordedB[c].end(), y[c].begin(), y[c].end());
        }
    }
}

// Sample i of a test clip's channel, which tells where it came from: the channel by its sign, the index
// by its value (and never 0).
inline float clipSample(int channel, std::size_t i) { return (channel == 0 ? 1.0f : -1.0f) * (float(i % 50000) * 1e-5f + 0.1f); }

// Beats that n samples span at a tempo.
inline double beatsOf(std::size_t samples, double bpm, double rate) { return double(samples) / rate * bpm / 60.0; }

} // namespace brisel::test
