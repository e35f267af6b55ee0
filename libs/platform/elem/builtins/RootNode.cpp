#include "elem/builtins/RootNode.h"

#include "elem/builtins/NodeHelpers.h"
#include "elem/builtins/VectorClones.h"

#include <algorithm>

namespace elem {

namespace {
constexpr double defaultFadeMs = 20.0;
constexpr double maxChannel = 1 << 20;
constexpr double silentGain = 1e-6;

template <typename FloatType>
ELEM_VECTOR_CLONES void addInto(FloatType* out, const FloatType* in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] += in[i];
}
}

template <typename FloatType>
RootNode<FloatType>::RootNode(NodeId id, double sampleRate, int blockSize)
    : GraphNode<FloatType>(id, sampleRate, blockSize),
      fadeInStep(stepFor(defaultFadeMs)),
      fadeOutStep(stepFor(defaultFadeMs)) {}

template <typename FloatType>
double RootNode<FloatType>::stepFor(double fadeMs) const {
    const double samples = fadeMs * this->getSampleRate() / 1000.0;
    return samples > 1.0 ? 1.0 / samples : 1.0;
}

template <typename FloatType>
int RootNode<FloatType>::setProperty(const std::string& key, const js::Value& value) {
    if (key == "active") {
        if (!value.isBool())
            return builtin::wrongType;
        active.store(value.getBool(), std::memory_order_release);
    } else if (key == "channel") {
        double c;
        if (int code = builtin::readNumber(value, 0, maxChannel, c))
            return code;
        outputChannel.store(static_cast<int>(c), std::memory_order_relaxed);
    } else if (key == "fadeInMs" || key == "fadeOutMs") {
        double ms;
        if (int code = builtin::readNumber(value, 0, builtin::noLimit, ms))
            return code;
        (key == "fadeInMs" ? fadeInStep : fadeOutStep).store(stepFor(ms), std::memory_order_relaxed);
    }
    return GraphNode<FloatType>::setProperty(key, value);
}

template <typename FloatType>
bool RootNode<FloatType>::startBlock() {
    if (isActive())
        return true;
    if (gain < silentGain) {
        gain = 0;
        audible.store(false, std::memory_order_release);
    }
    return gain > 0;
}

template <typename FloatType>
void RootNode<FloatType>::process(const BlockContext<FloatType>& context) {
    render(context, context.outputData[0], false);
}

template <typename FloatType>
void RootNode<FloatType>::mixInto(const BlockContext<FloatType>& context, FloatType* mix) {
    render(context, mix, true);
}

template <typename FloatType>
void RootNode<FloatType>::render(const BlockContext<FloatType>& context, FloatType* out, bool add) {
    const FloatType* in = context.numInputChannels > 0 ? context.inputData[0] : nullptr;
    const std::size_t n = context.numSamples;
    const bool on = isActive();
    const double step = (on ? fadeInStep : fadeOutStep).load(std::memory_order_relaxed);

    // A settled fade: the child's output as it is, or silence.
    if ((on && gain >= 1.0) || (!on && gain <= 0.0)) {
        if (add) {
            if (on && in && out)
                addInto(out, in, n);
        } else if (on && in) {
            std::copy_n(in, n, out);
        } else {
            std::fill_n(out, n, FloatType(0));
        }
        audible.store(gain >= silentGain, std::memory_order_release);
        return;
    }

    // Each sample plays at the gain reached so far, then the fade moves on: a fade-in starts at 0.
    for (std::size_t i = 0; i < n; ++i) {
        const FloatType x = in ? static_cast<FloatType>(in[i] * gain) : FloatType(0);
        if (!add)
            out[i] = x;
        else if (out)
            out[i] += x;
        if (on && gain < 1.0)
            gain = std::min(1.0, gain + step);
        else if (!on && gain > 0.0)
            gain = std::max(0.0, gain - step);
    }
    audible.store(gain >= silentGain, std::memory_order_release);
}

template class RootNode<float>;

} // namespace elem
