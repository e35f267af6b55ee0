#include "elem/builtins/ConvolutionNode.h"

#include "elem/SharedPtrHandover.h"
#include "elem/builtins/Fft.h"
#include "elem/builtins/NodeHelpers.h"

#include <algorithm>
#include <complex>
#include <vector>

namespace elem {

namespace {

using namespace builtin;

using Spectrum = std::vector<std::complex<double>>;

// One impulse response, ready to convolve with: its first `head` samples directly, sample by sample,
// and the rest in partitions of `head` samples in the frequency domain (uniformly partitioned
// overlap-add). A partition of the tail starts at least `head` samples late, so each one's result is
// due only once the input segment it needs is complete: no latency. Built on the property thread with
// every buffer the audio thread uses; the audio thread then owns its state.
class Convolver {
public:
    static constexpr std::size_t head = 64;

    // What a convolver of a response this long holds, `memory` included: the tail's partitions and as
    // many input spectra take most of it.
    static std::size_t bytesFor(std::size_t responseSize) {
        const std::size_t partitionCount = responseSize > head ? (responseSize - 1) / head : 0;
        const std::size_t spectrum = sizeof(Spectrum) + 2 * head * sizeof(std::complex<double>);
        return 2 * partitionCount * spectrum + 3 * spectrum + head * (sizeof(float) + 4 * sizeof(double));
    }

    Convolver(const BufferView& response, NodeMemoryBudget::Reservation reserved)
        : memory(std::move(reserved)), headTaps(response.data, response.data + std::min(head, response.size)),
          history(head, 0.0), segment(head, 0.0), sum(2 * head), overlap(head, 0.0), tailOut(head, 0.0) {
        headTaps.resize(head, 0.0f);
        partitions.reserve(response.size > head ? (response.size - 1) / head : 0);
        for (std::size_t start = head; start < response.size; start += head) {
            Spectrum partition(2 * head);
            for (std::size_t i = 0; i < head && start + i < response.size; ++i)
                partition[i] = response.data[start + i];
            fft.transform(partition);
            partitions.push_back(std::move(partition));
        }
        inputSpectra.assign(partitions.size(), Spectrum(2 * head));
    }

    float next(float x) {
        history[at] = x;
        double y = tailOut[filled];
        for (std::size_t k = 0; k < head; ++k)
            y += headTaps[k] * history[(at + head - k) % head];
        at = (at + 1) % head;
        segment[filled] = x;
        if (++filled == head) {
            filled = 0;
            advanceTail();
        }
        return static_cast<float>(y);
    }

private:
    // A segment is complete: its spectrum joins the delay line, and the tail's next segment of output
    // is the sum over partitions k >= 1 of the spectrum k segments back times partition k.
    void advanceTail() {
        if (partitions.empty())
            return;
        std::rotate(inputSpectra.rbegin(), inputSpectra.rbegin() + 1, inputSpectra.rend());
        auto& newest = inputSpectra.front();
        for (std::size_t i = 0; i < 2 * head; ++i)
            newest[i] = i < head ? segment[i] : 0.0;
        fft.transform(newest);

        std::fill(sum.begin(), sum.end(), std::complex<double>());
        for (std::size_t k = 0; k < partitions.size(); ++k)
            for (std::size_t i = 0; i < 2 * head; ++i)
                sum[i] += inputSpectra[k][i] * partitions[k][i];
        for (auto& bin : sum)
            bin = std::conj(bin);
        fft.transform(sum);
        const double scale = 1.0 / static_cast<double>(2 * head);
        for (std::size_t i = 0; i < head; ++i) {
            tailOut[i] = sum[i].real() * scale + overlap[i];
            overlap[i] = sum[i + head].real() * scale;
        }
    }

    NodeMemoryBudget::Reservation memory;
    std::vector<float> headTaps;
    std::vector<Spectrum> partitions;     // the tail's partitions, from the second on
    std::vector<Spectrum> inputSpectra;   // newest first: segment m-1, m-2, ...
    std::vector<double> history;          // the last `head` inputs, circular
    std::vector<double> segment;          // the input segment being filled
    Spectrum sum;
    std::vector<double> overlap, tailOut;
    std::size_t at = 0, filled = 0;
    Fft fft;
};

template <typename FloatType>
class ConvolveNode final : public GraphNode<FloatType> {
public:
    using GraphNode<FloatType>::GraphNode;
    using GraphNode<FloatType>::setProperty;

    int setProperty(const std::string& key, const js::Value& v, SharedResourceMap& resources) override {
        if (key == "path") {
            if (!v.isString())
                return wrongType;
            const auto resource = resources.get(v.getString());
            if (!resource)
                return badValue;
            const BufferView response = resource->getChannelData(0);
            auto memory = this->reserveMemory(Convolver::bytesFor(response.size));
            if (!memory)
                return badValue;
            convolvers.publish(std::make_shared<Convolver>(response, std::move(*memory)));
        }
        return GraphNode<FloatType>::setProperty(key, v);
    }

    void process(const BlockContext<FloatType>& context) override {
        Convolver* convolver = convolvers.current();
        if (convolver == nullptr || context.numInputChannels == 0) {
            clearOutput(context);
            return;
        }
        for (std::size_t i = 0; i < context.numSamples; ++i)
            context.outputData[0][i] = static_cast<FloatType>(convolver->next(static_cast<float>(context.inputData[0][i])));
    }

private:
    SharedPtrHandover<Convolver> convolvers;
};

} // namespace

template <typename FloatType>
void registerConvolutionNode(const NodeTypeRegistrar<FloatType>& add) {
    add("convolve", factory<ConvolveNode<FloatType>>());
}

template void registerConvolutionNode<float>(const NodeTypeRegistrar<float>&);

} // namespace elem
