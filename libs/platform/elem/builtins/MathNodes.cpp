#include "elem/builtins/MathNodes.h"

#include "elem/builtins/FastMath.h"
#include "elem/builtins/NodeHelpers.h"
#include "elem/builtins/VectorClones.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace elem {

namespace {

using namespace builtin;

// A unary node; one with a `fast` form (a vectorising one that holds for inputs within [lowest, bound])
// takes it for blocks whose inputs all lie inside, and `op` for any other block. An input that holds
// one value over the block is computed once.
template <typename FloatType, FloatType (*op)(FloatType), FloatType (*fast)(FloatType) = nullptr,
          float bound = fastmath::trigBound, float lowest = -bound>
class UnaryNode final : public GraphNode<FloatType> {
public:
    using GraphNode<FloatType>::GraphNode;

    void process(const BlockContext<FloatType>& context) override { renderBlock(context); }

    // The block of a steady input, in a function of its own so that its fixed cost stays small.
    ELEM_VECTOR_CLONES void renderBlock(const BlockContext<FloatType>& context) {
        if (!inputSteady(context, 0))
            return renderMoving(context);   // also a node without a child
        fillBlock(context.outputData[0], context.numSamples, once(context.inputData[0][0]));
        markOutputSteady(context, true);
    }

    [[gnu::noinline]] ELEM_VECTOR_CLONES void renderMoving(const BlockContext<FloatType>& context) {
        markOutputSteady(context, context.numInputChannels == 0);
        if (context.numInputChannels == 0)
            return clearOutput(context);
        const FloatType* in = context.inputData[0];
        FloatType* out = context.outputData[0];
        const std::size_t n = context.numSamples;
        if constexpr (fast != nullptr) {
            // The fast form over the block, and the block again through `op` if an input lay outside.
            int outside = 0;   // NaN counts as outside
            for (std::size_t i = 0; i < n; ++i) {
                if constexpr (lowest == -bound)   // a test fewer
                    outside |= !(std::abs(in[i]) <= FloatType(bound));
                else
                    outside |= !(in[i] >= FloatType(lowest) && in[i] <= FloatType(bound));
                out[i] = fast(in[i]);
            }
            if (outside == 0)
                return;
        }
        for (std::size_t i = 0; i < n; ++i)
            out[i] = op(in[i]);
    }

private:
    // The value the block's loops give for x.
    static FloatType once(FloatType x) {
        if constexpr (fast != nullptr)
            if (x >= FloatType(lowest) && x <= FloatType(bound))
                return fast(x);
        return op(x);
    }
};

// Folds its children left to right: the first four in one pass, then up to four more a pass over the
// output (same sums, fewer passes). Children that each hold one value over the block are folded once.
// A node whose values are few (`fewValues`: comparisons and logic) also tells whether its output held
// one value, as it mostly does, so that the nodes reading it compute once as well.
template <typename FloatType, FloatType (*op)(FloatType, FloatType), bool fewValues = false>
class FoldNode final : public GraphNode<FloatType> {
public:
    using GraphNode<FloatType>::GraphNode;

    void process(const BlockContext<FloatType>& context) override { renderBlock(context); }

    // The block of children that all hold still, in a function of its own so that its fixed cost
    // stays small.
    ELEM_VECTOR_CLONES void renderBlock(const BlockContext<FloatType>& context) {
        const FloatType* const* in = context.inputData;
        FloatType y;
        if (context.numInputChannels == 2) {   // the usual node, without the loops over children
            if (!(context.inputSteady && *context.inputSteady[0] && *context.inputSteady[1]))
                return renderMoving(context);
            y = op(in[0][0], in[1][0]);
        } else {
            if (!allInputsSteady(context))
                return renderMoving(context);   // also a node without children
            y = in[0][0];
            for (std::size_t c = 1; c < context.numInputChannels; ++c)
                y = op(y, in[c][0]);
        }
        fillBlock(context.outputData[0], context.numSamples, y);
        markOutputSteady(context, true);
    }

    [[gnu::noinline]] ELEM_VECTOR_CLONES void renderMoving(const BlockContext<FloatType>& context) {
        const std::size_t m = context.numInputChannels, n = context.numSamples;
        if (m == 0) {
            markOutputSteady(context, true);
            return clearOutput(context);
        }
        FloatType* out = context.outputData[0];
        const FloatType* const* in = context.inputData;
        if constexpr (fewValues) {
            if (m == 2 && n > 0) {
                // A comparison of two children in one pass that also tells whether its output held one
                // value (its values, 0 and 1, are equal where their bits are).
                const FloatType first = op(in[0][0], in[1][0]);
                int changes = 0;
                for (std::size_t i = 0; i < n; ++i) {
                    out[i] = op(in[0][i], in[1][i]);
                    changes |= out[i] != first;
                }
                markOutputSteady(context, changes == 0);
                return;
            }
        }
        const std::size_t head = std::min<std::size_t>(m, 4);
        fold(out, in[0], in + 1, head - 1, n);
        for (std::size_t k = head; k < m; k += 4)
            fold(out, out, in + k, std::min<std::size_t>(m - k, 4), n);
        markOutputSteady(context, fewValues && sameBitsOver(out, n));
    }

private:
    // out = start op p[0] op ... op p[count - 1], left to right, for a count up to 4; start may be out.
    [[gnu::always_inline]] static void fold(FloatType* out, const FloatType* start, const FloatType* const* p,
                                            std::size_t count, std::size_t n) {
        switch (count) {
        case 0:
            for (std::size_t i = 0; i < n; ++i)
                out[i] = start[i];
            break;
        case 1:
            for (std::size_t i = 0; i < n; ++i)
                out[i] = op(start[i], p[0][i]);
            break;
        case 2:
            for (std::size_t i = 0; i < n; ++i)
                out[i] = op(op(start[i], p[0][i]), p[1][i]);
            break;
        case 3:
            for (std::size_t i = 0; i < n; ++i)
                out[i] = op(op(op(start[i], p[0][i]), p[1][i]), p[2][i]);
            break;
        default:
            for (std::size_t i = 0; i < n; ++i)
                out[i] = op(op(op(op(start[i], p[0][i]), p[1][i]), p[2][i]), p[3][i]);
            break;
        }
    }
};

template <typename T> T sinOf(T x) { return std::sin(x); }
template <typename T> T cosOf(T x) { return std::cos(x); }
template <typename T> T fastSinOf(T x) { return fastmath::sinBounded(x); }
template <typename T> T fastCosOf(T x) { return fastmath::cosBounded(x); }
template <typename T> T tanOf(T x) { return std::tan(x); }
template <typename T> T tanhOf(T x) { return std::tanh(x); }
template <typename T> T fastTanhOf(T x) { return fastmath::tanhFinite(x); }
template <typename T> T asinhOf(T x) { return std::asinh(x); }
template <typename T> T lnOf(T x) { return std::log(x); }
template <typename T> T log10Of(T x) { return std::log10(x); }
template <typename T> T log2Of(T x) { return std::log2(x); }
template <typename T> T expOf(T x) { return std::exp(x); }
template <typename T> T fastExpOf(T x) { return fastmath::expBounded(x); }
template <typename T> T absOf(T x) { return std::abs(x); }
template <typename T> T sqrtOf(T x) { return std::sqrt(x); }
template <typename T> T ceilOf(T x) { return std::ceil(x); }
template <typename T> T floorOf(T x) { return std::floor(x); }
template <typename T> T roundOf(T x) { return std::round(x); }

template <typename T> T addOf(T a, T b) { return a + b; }
template <typename T> T subOf(T a, T b) { return a - b; }
template <typename T> T mulOf(T a, T b) { return a * b; }
// A divisor of exactly 0 gives 0, as in the published runtime: an infinity or NaN would hold a filter
// after it for good.
template <typename T> T divOf(T a, T b) { return b == T(0) ? T(0) : a / b; }
template <typename T> T modOf(T a, T b) { return std::fmod(a, b); }
template <typename T> T minOf(T a, T b) { return std::min(a, b); }
template <typename T> T maxOf(T a, T b) { return std::max(a, b); }
template <typename T> T powOf(T a, T b) { return std::pow(a, b); }
// True is exactly 1, as in the published runtime: 2 and 0.5 are both false.
template <typename T> T andOf(T a, T b) { return T(a == T(1) && b == T(1)); }
template <typename T> T orOf(T a, T b) { return T(a == T(1) || b == T(1)); }
template <typename T> T leOf(T a, T b) { return T(a < b); }
template <typename T> T leqOf(T a, T b) { return T(a <= b); }
template <typename T> T geOf(T a, T b) { return T(a > b); }
template <typename T> T geqOf(T a, T b) { return T(a >= b); }
template <typename T> T eqOf(T a, T b) { return T(a == b); }

} // namespace

template <typename FloatType>
void registerMathNodes(const NodeTypeRegistrar<FloatType>& add) {
    using F = FloatType;
    add("sin", builtin::factory<UnaryNode<F, sinOf<F>, fastSinOf<F>>>());
    add("cos", builtin::factory<UnaryNode<F, cosOf<F>, fastCosOf<F>>>());
    add("tan", builtin::factory<UnaryNode<F, tanOf<F>>>());
    add("tanh", builtin::factory<UnaryNode<F, tanhOf<F>, fastTanhOf<F>, std::numeric_limits<float>::max()>>());
    add("asinh", builtin::factory<UnaryNode<F, asinhOf<F>>>());
    add("ln", builtin::factory<UnaryNode<F, lnOf<F>>>());
    add("log", builtin::factory<UnaryNode<F, log10Of<F>>>());
    add("log2", builtin::factory<UnaryNode<F, log2Of<F>>>());
    // Up to e^5 the fast form's last-place error stays below 3e-5.
    add("exp", builtin::factory<UnaryNode<F, expOf<F>, fastExpOf<F>, 5.0f, fastmath::expLowest>>());
    add("abs", builtin::factory<UnaryNode<F, absOf<F>>>());
    add("sqrt", builtin::factory<UnaryNode<F, sqrtOf<F>>>());
    add("ceil", builtin::factory<UnaryNode<F, ceilOf<F>>>());
    add("floor", builtin::factory<UnaryNode<F, floorOf<F>>>());
    add("round", builtin::factory<UnaryNode<F, roundOf<F>>>());

    add("add", builtin::factory<FoldNode<F, addOf<F>>>());
    add("sub", builtin::factory<FoldNode<F, subOf<F>>>());
    add("mul", builtin::factory<FoldNode<F, mulOf<F>>>());
    add("div", builtin::factory<FoldNode<F, divOf<F>>>());
    add("mod", builtin::factory<FoldNode<F, modOf<F>>>());
    add("min", builtin::factory<FoldNode<F, minOf<F>>>());
    add("max", builtin::factory<FoldNode<F, maxOf<F>>>());
    add("pow", builtin::factory<FoldNode<F, powOf<F>>>());
    add("and", builtin::factory<FoldNode<F, andOf<F>, true>>());
    add("or", builtin::factory<FoldNode<F, orOf<F>, true>>());
    add("le", builtin::factory<FoldNode<F, leOf<F>, true>>());
    add("leq", builtin::factory<FoldNode<F, leqOf<F>, true>>());
    add("ge", builtin::factory<FoldNode<F, geOf<F>, true>>());
    add("geq", builtin::factory<FoldNode<F, geqOf<F>, true>>());
    add("eq", builtin::factory<FoldNode<F, eqOf<F>, true>>());
}

template void registerMathNodes<float>(const NodeTypeRegistrar<float>&);

} // namespace elem
