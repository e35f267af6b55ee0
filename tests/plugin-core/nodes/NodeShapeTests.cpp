// Every node type the plug-in's runtime knows, built-in and the system's own, against hostile shapes:
// 0, 1, 2, 3, 4 and 6 children, and every property a node takes given no value, empty or zero values,
// negative, huge and non-finite numbers and values of the wrong kind, each property in a batch of its
// own. The graph renders blocks with the host's transport rolling, stopped and rolling again, its
// children either the host's clock, tempo and transport beside moving signals (the host's tempo and
// position also the shape's number), or the shape's own number. No shape may crash or reach undefined behaviour (the UBSan tree runs this too), and every
// batch either applies or is refused with one of the runtime's codes. Stream nodes beacon on a port of
// this run's own and stop with their runtime after each case.

#include "../ipc/StreamTestSupport.h"

#include <plugin-core/core/PluginBlockContext.h>
#include <plugin-core/ipc/IPCElementaryNodes.h>
#include <plugin-core/nodes/NodeFamilies.h>
#include <plugin-core/nodes/Runtime.h>

#include <elem/ReturnCode.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

using elem::NodeId;
using elem::js::Array;
using elem::js::Object;
using elem::js::Value;

constexpr double rate = 48000;
constexpr int block = 128;
constexpr NodeId subject = 1;

// The built-in types; the system's own come from its node families (and must be all the runtime has).
const std::vector<std::string> builtinTypes = {
    "abs", "accum", "add", "and", "asinh", "biquad", "blepsaw", "blepsquare", "bleptriangle", "capture", "ceil", "const",
    "convolve", "cos", "counter", "delay", "div", "env", "eq", "exp", "fft", "floor", "ge", "geq", "in", "latch", "le",
    "leq", "ln", "log", "log2", "max", "maxhold", "mc.capture", "mc.sample", "mc.sampleseq", "mc.sampleseq2", "mc.table",
    "meter", "metro", "min", "mm1p", "mod", "mul", "once", "or", "phasor", "pole", "pow", "prewarp", "rand", "root",
    "round", "sample", "sampleseq", "sampleseq2", "scope", "sdelay", "seq", "seq2", "sin", "snapshot", "sparseq",
    "sparseq2", "sphasor", "sqrt", "sr", "sub", "svf", "svfshelf", "table", "tan", "tanh", "tapIn", "tapOut", "time",
    "z",
};

const brisel::StreamSettings streamSettings = brisel::test::privateStreamSettings();

std::vector<std::string> familyTypes() {
    std::vector<std::string> types;
    const auto collect = [&types](const std::string& type, auto&&) { types.push_back(type); };
    brisel::BriselUniversalCustomNodes<float>::forEach(collect);
    brisel::BasicElementaryAudioNodes::forEach(collect, {});
    brisel::PluginElementaryNodes::forEach(collect);
    brisel::IPCElementaryNodes::forEach(collect, nullptr, streamSettings);
    return types;
}

// The huge numbers lie near the limit of a 32-bit integer, past it, past a 64-bit one and far beyond.
enum class Shape { None, Zero, Negative, MinusHuge19, Huge9, Huge12, Huge19, Huge30, NotANumber, Infinite, MinusInfinite, WrongKind, WrongInside };

const Shape shapes[] = { Shape::None,   Shape::Zero,       Shape::Negative, Shape::MinusHuge19,  Shape::Huge9,
                         Shape::Huge12,  Shape::Huge19,     Shape::Huge30,   Shape::NotANumber,    Shape::Infinite,
                         Shape::MinusInfinite, Shape::WrongKind, Shape::WrongInside };

const char* nameOf(Shape shape) {
    switch (shape) {
    case Shape::None: return "no properties";
    case Shape::Zero: return "empty or zero";
    case Shape::Negative: return "negative";
    case Shape::MinusHuge19: return "-1e19";
    case Shape::Huge9: return "1e9";
    case Shape::Huge12: return "1e12";
    case Shape::Huge19: return "1e19";
    case Shape::Huge30: return "1e30";
    case Shape::NotANumber: return "NaN";
    case Shape::Infinite: return "infinity";
    case Shape::MinusInfinite: return "minus infinity";
    case Shape::WrongKind: return "wrong kind";
    case Shape::WrongInside: return "wrong kind inside";
    }
    return "";
}

bool numeric(Shape shape) { return shape != Shape::None && shape != Shape::WrongKind && shape != Shape::WrongInside; }

// The number a numeric shape gives every numeric property and, as constants, every child.
double numberOf(Shape shape) {
    switch (shape) {
    case Shape::Zero: return 0;
    case Shape::Negative: return -1;
    case Shape::MinusHuge19: return -1e19;
    case Shape::Huge9: return 1e9;
    case Shape::Huge12: return 1e12;
    case Shape::Huge19: return 1e19;
    case Shape::Huge30: return 1e30;
    case Shape::NotANumber: return std::numeric_limits<double>::quiet_NaN();
    case Shape::Infinite: return std::numeric_limits<double>::infinity();
    case Shape::MinusInfinite: return -std::numeric_limits<double>::infinity();
    default: return 0;
    }
}

// What one property is given in a shape. Text properties keep a name that means something ("clip" is a
// resource the runtime holds) wherever the shape is about numbers, so that the numbers reach playback.
using Property = std::pair<std::string, std::function<Value(Shape)>>;

Value number(Shape s) {
    if (s == Shape::WrongKind || s == Shape::WrongInside)
        return Value("1");
    return Value(numberOf(s));
}
std::function<Value(Shape)> text(const char* meaningful) {
    return [meaningful](Shape s) {
        if (s == Shape::Zero)
            return Value("");
        if (s == Shape::WrongKind || s == Shape::WrongInside)
            return Value(5.0);
        return Value(meaningful);
    };
}
Value flag(Shape s) {
    if (s == Shape::WrongKind || s == Shape::WrongInside)
        return Value("true");
    return s == Shape::Zero ? Value(false) : Value(numberOf(s));
}
// An array of entries, each made of the shape's number by `entry`.
std::function<Value(Shape)> arrayOf(std::function<Value(double)> entry) {
    return [entry](Shape s) {
        if (s == Shape::Zero)
            return Value(Array {});
        if (s == Shape::WrongKind)
            return Value(Object { { "0", 1.0 } });
        if (s == Shape::WrongInside)
            return Value(Array { Value("a"), Value(Array { 1.0 }), Value(Object { { "time", "0" }, { "value", Array {} } }), Value() });
        const double x = numberOf(s);
        return Value(Array { entry(x), entry(x), entry(0.5) });
    };
}
Value event(double x) { return Object { { "time", x }, { "value", x } }; }

// A sequence of the shape's length, or of 4 beats with events at the shape's times.
std::function<Value(Shape)> seqInfo(bool lengthOfTheShape) {
    return [lengthOfTheShape](Shape s) -> Value {
        switch (s) {
        case Shape::Zero: return Object { { "seq", Array {} }, { "sequenceLengthInBeats", lengthOfTheShape ? 0.0 : 4.0 } };
        case Shape::WrongKind: return Array { 1.0 };
        case Shape::WrongInside: return Object { { "seq", Array { Value("on") } }, { "sequenceLengthInBeats", "4" } };
        default: {
            const double x = numberOf(s);
            return Object { { "seq", Array { event(0), event(x) } }, { "sequenceLengthInBeats", lengthOfTheShape ? x : 4.0 } };
        }
        }
    };
}
// The shape's numbers everywhere, with or without a loop that ends at the shape's beat.
std::function<Value(Shape)> stretchInfo(bool loop) {
    return [loop](Shape s) -> Value {
        switch (s) {
        case Shape::Zero: return Object { { "path", "" }, { "sampleBpm", 0.0 }, { "shift", 0.0 } };
        case Shape::WrongKind: return Value("clip");
        case Shape::WrongInside: return Object { { "path", "clip" }, { "sampleBpm", "120" }, { "shift", Array {} }, { "loopPoints", 1.0 } };
        default: {
            const double x = numberOf(s);
            Object info { { "path", "clip" }, { "sampleBpm", x }, { "shift", x }, { "startPosBeats", x }, { "endPosBeats", x }, { "sourceStartMs", x } };
            if (loop)
                info["loopPoints"] = Object { { "startBeat", 0.0 }, { "endBeat", x } };
            return info;
        }
        }
    };
}
Value notePaths(Shape s) {
    switch (s) {
    case Shape::Zero: return Object {};
    case Shape::WrongKind: return Array { Value("clip") };
    case Shape::WrongInside: return Object { { "60", 1.0 }, { "x", "clip" } };
    default: return Object { { std::to_string(numberOf(s)), "clip" }, { "64", "clip" } };
    }
}

// Every property any node type takes; some keys twice, in the forms different types read.
const std::vector<Property> properties = {
    { "path", text("clip") },
    { "name", text("n") },
    { "mode", text("loop") },
    { "mode", text("lowpass") },
    { "seq", arrayOf([](double x) { return Value(x); }) },
    { "seq", arrayOf(event) },
    { "seq", arrayOf([](double x) { return Value(Object { { "value", x }, { "tickTime", x } }); }) },
    { "loop", arrayOf([](double x) { return Value(x); }) },
    { "loop", flag },
    { "quantizationBeats", arrayOf([](double x) { return Value(x); }) },
    { "seqInfo", seqInfo(true) },
    { "stretchInfo", stretchInfo(true) },
    { "seqInfo", seqInfo(false) },
    { "stretchInfo", stretchInfo(false) },
    { "notePaths", notePaths },
    { "hold", flag },
    { "arm", flag },
    { "interpolate", flag },
    { "active", flag },
    { "_internal:numChildren", number },
};
const char* const numberKeys[] = {
    "value", "channel", "size", "channels", "duration", "interval", "seed", "offset", "shift", "stretch", "originalBpm",
    "fadeInMs", "fadeOutMs", "fadeTimeMs", "fallback", "startOffset", "stopOffset", "voiceIndex", "totalVoices",
    "loopStartOffset", "loopLength", "loopLengthInBeats", "startBeatOffset", "sourceStartMs", "playbackRate",
    "bufferSize", "hold",
};

// Builds batches the way the graph client orders them.
struct Batch {
    Array instructions;
    NodeId next = subject + 1;

    NodeId node(const std::string& type, Object props = {}, std::vector<NodeId> children = {}, NodeId id = 0) {
        if (id == 0)
            id = next++;
        instructions.push_back(Array { 0.0, double(id), type });
        for (const NodeId child : children)
            instructions.push_back(Array { 2.0, double(id), double(child), 0.0 });
        for (auto& [key, value] : props)
            instructions.push_back(Array { 3.0, double(id), key, value });
        return id;
    }
    NodeId constant(double value) { return node("const", { { "value", value } }); }
};

// The children a case gives its node: the host's clock, tempo and transport, then moving signals (from
// a host whose tempo and position may be the shape's number too); or the shape's number, held over
// every block.
enum class Children { Moving, Constant, HostileHost };

const char* nameOf(Children kind) {
    switch (kind) {
    case Children::Moving: return "moving";
    case Children::Constant: return "constant";
    case Children::HostileHost: return "hostile host's";
    }
    return "";
}

std::vector<NodeId> children(Batch& b, int count, bool constants, Shape shape) {
    std::vector<NodeId> ids;
    for (int k = 0; k < count; ++k) {
        if (constants) {
            // A constant holds finite values only: the others come from nodes that make them.
            const double x = numberOf(shape);
            if (std::isnan(x))
                ids.push_back(b.node("sqrt", {}, { b.constant(-1) }));
            else if (std::isinf(x))
                ids.push_back(b.node("mul", {}, { b.constant(x > 0 ? 1e30 : -1e30), b.constant(1e30) }));
            else
                ids.push_back(b.constant(x));
            continue;
        }
        switch (k) {
        case 0: ids.push_back(b.node("brisel::host_ppq")); break;
        case 1: ids.push_back(b.node("brisel::host_bpm")); break;
        case 2: ids.push_back(b.node("brisel::host_playback_state")); break;
        default:
            ids.push_back(b.node("sin", {}, { b.node("mul", {}, { b.constant(6.283185307179586), b.node("phasor", {}, { b.constant(55.0 * k) }) }) }));
        }
    }
    return ids;
}

// Renders blocks of the host's transport: rolling (its position advancing with the tempo), stopped
// where it stands, rolling again; the input a signal that moves with time and channel.
struct Transport {
    brisel::PluginBlockContext context;
    std::vector<float> in[2] = { std::vector<float>(block), std::vector<float>(block) };
    std::vector<float> out[2] = { std::vector<float>(block), std::vector<float>(block) };
    long long frame = 0;

    void render(brisel::Runtime<float>& runtime, int blocks, bool playing) {
        context.isPlaying = playing;
        for (int k = 0; k < blocks; ++k) {
            // A short block now and then, as hosts give at a loop's end.
            const std::size_t n = k % 3 == 2 ? 37 : block;
            for (std::size_t i = 0; i < n; ++i) {
                in[0][i] = static_cast<float>(std::sin(0.01 * double(frame + i)));
                in[1][i] = static_cast<float>(0.5 * std::cos(0.003 * double(frame + i)));
            }
            const float* inputs[] = { in[0].data(), in[1].data() };
            float* outputs[] = { out[0].data(), out[1].data() };
            runtime.process(inputs, 2, outputs, 2, n, &context);
            frame += static_cast<long long>(n);
            if (playing)
                context.ppqPosition += double(n) / rate * context.bpm / 60.0;
        }
    }
};

class NodeShapes : public ::testing::TestWithParam<std::string> {
protected:
    void TearDown() override { std::filesystem::remove_all(captures); }

    std::unique_ptr<brisel::Runtime<float>> makeRuntime() {
        auto runtime = std::make_unique<brisel::Runtime<float>>(rate, block);
        brisel::installBasicAndPluginNodes(*runtime, [this] { return captures / ("take-" + std::to_string(++takes) + ".wav"); });
        brisel::IPCElementaryNodes::forEach(runtime->installer(), nullptr, streamSettings);
        std::vector<float> clip(2400);
        for (std::size_t i = 0; i < clip.size(); ++i)
            clip[i] = static_cast<float>(std::sin(0.05 * double(i)) * 0.5);
        const float* channels[] = { clip.data(), clip.data() };
        runtime->addSharedResource("clip", std::make_shared<elem::AudioBufferResource>(channels, 2, clip.size()));
        return runtime;
    }

    // Applies a batch: it must apply or be refused with one of the runtime's codes. Only the timed
    // sequences of the clip nodes and the capture grid raise an error to the caller instead, for an
    // element of the wrong kind or without a key, as the graph operations expect.
    void apply(brisel::Runtime<float>& runtime, const Array& batch, const std::string& label, const std::string& key = {}) {
        try {
            const int code = runtime.applyInstructions(batch);
            EXPECT_TRUE(code >= 0 && code <= static_cast<int>(elem::ReturnCode::InvalidInstructionFormat)) << label << ": code " << code;
        } catch (const std::exception& e) {
            EXPECT_TRUE(key == "seq" || key == "quantizationBeats") << label << " raised " << e.what();
        }
    }

    std::filesystem::path captures = std::filesystem::temp_directory_path() / ("node-shapes-" + std::to_string(::getpid()));
    int takes = 0;
};

TEST(NodeShapeTable, CoversEveryTypeTheRuntimeKnows) {
    const auto families = familyTypes();
    brisel::Runtime<float> runtime(rate, block);
    brisel::installBasicAndPluginNodes(runtime, {});
    brisel::IPCElementaryNodes::forEach(runtime.installer(), nullptr, streamSettings);
    const std::set<std::string> own(families.begin(), families.end());
    EXPECT_EQ(runtime.customNodeTypes(), std::vector<std::string>(own.begin(), own.end()));
    for (const auto& type : builtinTypes)
        EXPECT_TRUE(runtime.hasNodeType(type)) << type;
}

TEST_P(NodeShapes, NeitherCrashNorUndefinedBehaviourAndEveryBatchAppliesOrGetsACode) {
    const std::string& type = GetParam();
    std::filesystem::create_directories(captures);
    for (const int count : { 0, 1, 2, 3, 4, 6 }) {
        for (const Shape shape : shapes) {
            for (const Children kind : { Children::Moving, Children::Constant, Children::HostileHost }) {
                if (kind != Children::Moving && !numeric(shape))
                    continue;
                const bool constants = kind == Children::Constant;
                const std::string label = type + " with " + std::to_string(count) + " " + nameOf(kind) + " children, " + nameOf(shape);
                auto runtime = makeRuntime();
                Transport transport;
                if (kind == Children::HostileHost)
                    transport.context.bpm = transport.context.ppqPosition = numberOf(shape);
                Batch structure;
                structure.node(type, {}, children(structure, count, constants, shape), subject);
                const NodeId left = structure.node("root", { { "channel", 0.0 } }, { subject });
                const NodeId right = structure.node("root", { { "channel", 1.0 } });
                structure.instructions.push_back(Array { 2.0, double(right), double(subject), 1.0 });
                structure.instructions.push_back(Array { 4.0, Array { double(left), double(right) } });
                structure.instructions.push_back(Array { 5.0 });
                apply(*runtime, structure.instructions, label);
                transport.render(*runtime, 2, true);
                if (shape != Shape::None) {
                    const auto set = [&](const std::string& key, const Value& value) {
                        apply(*runtime, Array { Array { 3.0, double(subject), key, value }, Array { 5.0 } }, label + ", " + key, key);
                        transport.render(*runtime, 1, transport.frame % 2 == 0);
                    };
                    for (const auto& [key, value] : properties)
                        set(key, value(shape));
                    for (const char* key : numberKeys)
                        set(key, number(shape));
                }
                transport.render(*runtime, 6, true);
                transport.render(*runtime, 4, false);
                transport.render(*runtime, 4, true);
                if (HasFailure())
                    return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryType, NodeShapes, ::testing::ValuesIn([] {
                             auto types = builtinTypes;
                             const auto own = familyTypes();
                             types.insert(types.end(), own.begin(), own.end());
                             return types;
                         }()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name;
                             for (const char c : info.param)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

} // namespace
