#include "EveryNodeGraph.h"

namespace elem::test {

js::Array everyNodeType(GraphBuilder& g, int variant, const std::vector<HostNodeBuilder>& hostNodes) {
    const double v = 1 + variant % 7;
    const NodeId x = g.node("in", {{"channel", 0}});
    const NodeId gate = g.node("metro", {{"interval", 5 + v}, {"name", "m"}});
    const NodeId phase = g.node("phasor", {}, {g.constant(110 * v)});
    const NodeId osc = g.node("sin", {}, {g.node("mul", {}, {g.constant(6.283185307179586), phase})});
    std::vector<NodeId> parts{x, osc};

    for (const char* unary : {"sin", "cos", "tan", "tanh", "asinh", "ln", "log", "log2", "exp", "abs", "sqrt",
                              "ceil", "floor", "round"})
        parts.push_back(g.node(unary, {}, {g.node("abs", {}, {osc})}));
    for (const char* binary : {"le", "leq", "ge", "geq", "eq", "and", "or", "pow", "add", "sub", "mul", "div",
                               "mod", "min", "max"})
        parts.push_back(g.node(binary, {}, {osc, g.constant(0.5), x}));

    parts.push_back(g.node("const", {{"value", v}}));
    parts.push_back(g.node("sr"));
    parts.push_back(g.node("time"));
    parts.push_back(g.node("sphasor", {}, {g.constant(3), gate}));
    parts.push_back(g.node("rand", {{"seed", v}}));
    parts.push_back(g.node("z", {}, {osc}));
    parts.push_back(g.node("delay", {{"size", 1000 * v}}, {g.constant(100), g.constant(0.5), osc}));
    parts.push_back(g.node("sdelay", {{"size", 50 * v}}, {osc}));
    parts.push_back(g.node("pole", {}, {g.constant(0.99), osc}));
    parts.push_back(g.node("env", {}, {g.constant(0.9), g.constant(0.99), osc}));
    parts.push_back(g.node("mm1p", {{"mode", "highpass"}}, {g.node("prewarp", {}, {g.constant(200)}), osc}));
    parts.push_back(g.node("prewarp", {}, {g.constant(1000)}));
    parts.push_back(g.node("svf", {{"mode", "bandpass"}}, {g.node("add", {}, {g.constant(500), g.node("mul", {}, {osc, g.constant(200)})}), g.constant(2), x}));
    parts.push_back(g.node("svfshelf", {{"mode", "peak"}}, {g.constant(800), g.constant(1), g.constant(6), osc}));
    parts.push_back(g.node("biquad", {}, {g.constant(0.2), g.constant(0.2), g.constant(0.2), g.constant(-0.1), g.constant(0.05), osc}));
    parts.push_back(g.node("seq", {{"seq", js::Array{1, 2, v}}, {"hold", true}}, {gate, g.constant(0)}));
    parts.push_back(g.node("seq2", {{"seq", js::Array{v, 3}}, {"offset", 1}}, {gate, g.constant(0)}));
    parts.push_back(g.node("sparseq", {{"seq", js::Array{js::Object{{"value", v}, {"tickTime", 2}}}}, {"loop", js::Array{0, 4}}}, {gate, g.constant(0)}));
    parts.push_back(g.node("counter", {}, {gate}));
    parts.push_back(g.node("latch", {}, {gate, osc}));
    parts.push_back(g.node("accum", {}, {osc, gate}));
    parts.push_back(g.node("maxhold", {{"hold", 10}}, {osc, gate}));
    parts.push_back(g.node("once", {{"arm", true}}, {gate}));
    parts.push_back(g.node("sample", {{"path", variant % 2 ? "a" : "b"}, {"mode", "loop"}}, {gate, g.constant(1)}));
    parts.push_back(g.node("table", {{"path", "a"}}, {phase}));
    parts.push_back(g.node("meter", {{"name", "meter"}}, {osc}));
    parts.push_back(g.node("snapshot", {{"name", "snap"}}, {gate, osc}));
    parts.push_back(g.node("scope", {{"name", "scope"}, {"size", 256}}, {osc, x}));
    parts.push_back(g.node("fft", {{"name", "fft"}, {"size", 512}}, {osc}));
    parts.push_back(g.node("capture", {{"name", "capture"}}, {gate, osc}));
    parts.push_back(g.node("convolve", {{"path", "a"}}, {osc}));
    parts.push_back(g.node("tapOut", {{"name", "loop"}}, {g.node("add", {}, {osc, g.node("mul", {}, {g.constant(0.3), g.node("tapIn", {{"name", "loop"}})})})}));
    for (const auto& hostNode : hostNodes)
        parts.push_back(hostNode(g, osc, gate));
    parts.push_back(g.node("blepsaw", {}, {g.constant(100 * v)}));
    parts.push_back(g.node("blepsquare", {}, {g.constant(100 * v)}));
    parts.push_back(g.node("bleptriangle", {}, {g.constant(100 * v)}));
    parts.push_back(g.node("sparseq2", {{"seq", js::Array{js::Object{{"time", 0}, {"value", v}}}}, {"interpolate", 1}}, {phase}));
    const NodeId stereoSample = g.node("mc.sample", {{"path", "a"}, {"mode", "loop"}}, {gate});
    const NodeId stereoTable = g.node("mc.table", {{"path", "b"}}, {phase});
    const NodeId stereoCapture = g.node("mc.capture", {{"name", "mc.capture"}}, {gate, osc, x});
    // A timeline that wraps (so the sample sequences jump and cross-fade), stops and starts again.
    const js::Array timeline{js::Object{{"time", 0}, {"value", 1}}, js::Object{{"time", 100 * v}, {"value", 0}},
                             js::Object{{"time", 100 * v + 40}, {"value", 1}}};
    const NodeId wrappingTime = g.node("mul", {}, {phase, g.constant(2000)});
    parts.push_back(g.node("sampleseq", {{"path", "a"}, {"duration", 1000}, {"seq", timeline}}, {wrappingTime}));
    const NodeId stereoSequence = g.node("mc.sampleseq", {{"path", "b"}, {"duration", 1000}, {"seq", timeline}}, {wrappingTime});
    parts.push_back(g.node("sampleseq2", {{"path", "a"}, {"duration", 1000}, {"seq", timeline}, {"shift", v}, {"stretch", 1.5}}, {wrappingTime}));
    const NodeId stretchedSequence =
        g.node("mc.sampleseq2", {{"path", "b"}, {"duration", 1000}, {"seq", timeline}, {"shift", -v}}, {wrappingTime});
    parts.push_back(stereoSample);
    parts.push_back(stereoTable);
    parts.push_back(stereoCapture);
    parts.push_back(stereoSequence);
    parts.push_back(stretchedSequence);

    const NodeId mix = g.node("add", {}, parts);
    g.append(mix, stereoSample, 1);
    g.append(mix, stereoTable, 1);
    g.append(mix, stereoCapture, 1);
    g.append(mix, stereoSequence, 1);
    g.append(mix, stretchedSequence, 1);
    const NodeId sum = g.node("mul", {}, {g.constant(0.001), mix});
    g.root(sum, 0);
    g.root(g.node("tanh", {}, {sum}), 1);
    return g.batch();
}

} // namespace elem::test
