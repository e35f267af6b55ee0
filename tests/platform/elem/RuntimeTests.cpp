// The runtime's instruction handling, node-type table, render sequences, collection, reset and shared
// resources, with hand-written batches.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>

namespace {

using namespace elem;
using namespace elem::test;

// Each test drives a Runtime of its own with batches of instructions and judges it by return
// codes, by rendered samples or by what a host node recorded. The first number of an instruction
// picks its kind: 0 creates a node, 1 deletes one, 2 links a parent to a child, 3 sets a property,
// 4 lists the active roots and 5 commits. Graphs whose samples are compared exactly mostly set
// fadeInMs to 0, which leaves just the root's very first sample at gain 0, so the checks start
// later or allow for it.
constexpr double sampleRate = 48000;
// Test lengths derive from this, and it is also the delay of a tapIn. For example, 3 * blockSize +
// 5 is 197 frames: three full blocks and a short one of 5.
constexpr int blockSize = 64;

// A root that plays a constant: root 1 <- const 2.
const char* constantGraph = R"([[0,1,"root"],[0,2,"const"],[2,1,2,0],[3,2,"value",0.25],[3,1,"fadeInMs",0],
                                [4,[1]],[5]])";

TEST(RuntimeInstructions, AnswersTheCodeOfTheFirstFailingInstruction) {
    struct Case {
        const char* batch;
        ReturnCode code;
    };
    // A wrong value and a wrong shape answer differently: -1 as a root's channel property is
    // InvalidPropertyValue, but -1 as the last number of a link is InvalidInstructionFormat. The
    // ids 1.5 and 4294967296 (2 to the 32nd) fail as format too, before any lookup. In the
    // InvariantViolation case nodes 2 and 3 are each other's child, so no order renders both after
    // their children.
    const Case cases[] = {
        {R"([[0,1,"const"],[3,1,"value",1],[4,[]],[5]])", ReturnCode::Ok},
        {R"([[0,1,"nope"]])", ReturnCode::UnknownNodeType},
        {R"([[0,1,"const"],[0,1,"const"]])", ReturnCode::NodeAlreadyExists},
        {R"([[2,5,6,0]])", ReturnCode::NodeNotFound},
        {R"([[3,9,"value",1]])", ReturnCode::NodeNotFound},
        {R"([[1,9]])", ReturnCode::Ok},   // deleting is left to gc
        {R"([[4,[42]]])", ReturnCode::NodeNotFound},
        {R"([[0,1,"const"],[3,1,"value","loud"]])", ReturnCode::InvalidPropertyType},
        {R"([[0,1,"root"],[3,1,"channel",-1]])", ReturnCode::InvalidPropertyValue},
        {R"([[0,1,"svf"],[3,1,"mode","sideways"]])", ReturnCode::InvalidPropertyValue},
        {R"([[0,1,"const"],[4,[1]]])", ReturnCode::Ok},   // activating a node that is no root is ignored
        {R"([[0,1,"root"],[0,2,"add"],[0,3,"add"],[2,1,2,0],[2,2,3,0],[2,3,2,0],[4,[1]],[5]])",
         ReturnCode::InvariantViolation},
        {R"([[0,1.5,"const"]])", ReturnCode::InvalidInstructionFormat},
        {R"([[0,4294967296,"const"]])", ReturnCode::InvalidInstructionFormat},
        {R"([[0,1]])", ReturnCode::InvalidInstructionFormat},
        {R"([[0,1,"const"],[0,2,"const"],[2,1,2,-1]])", ReturnCode::InvalidInstructionFormat},
        {R"([[3,1,7,1]])", ReturnCode::InvalidInstructionFormat},
        {R"([[4,1]])", ReturnCode::InvalidInstructionFormat},
        {R"([[5,1]])", ReturnCode::InvalidInstructionFormat},
        {R"([[7]])", ReturnCode::Ok},   // an instruction kind of a later client does nothing
        {R"([[-1,2]])", ReturnCode::Ok},
        {R"([["0",1,"const"]])", ReturnCode::InvalidInstructionFormat},
        {R"(["create"])", ReturnCode::InvalidInstructionFormat},
        {R"([[]])", ReturnCode::InvalidInstructionFormat},
        {R"([5])", ReturnCode::InvalidInstructionFormat},
    };
    for (const auto& c : cases) {
        // The cases reuse the same small ids, so a shared runtime would answer NodeAlreadyExists
        // where a case expects something else.
        Runtime<float> runtime(sampleRate, blockSize);
        EXPECT_EQ(applyJson(runtime, c.batch), static_cast<int>(c.code)) << c.batch;
    }
}

TEST(RuntimeInstructions, StopsAtTheFirstErrorKeepingWhatCameBefore) {
    Runtime<float> runtime(sampleRate, blockSize);
    EXPECT_EQ(applyJson(runtime, R"([[0,1,"const"],[0,2,"nope"],[0,3,"const"]])"),
              static_cast<int>(ReturnCode::UnknownNodeType));
    // Creating the ids again shows how far the failed batch got: node 1 came before the error and
    // exists, while node 3 came after it and is still free.
    EXPECT_EQ(applyJson(runtime, R"([[0,1,"const"]])"), static_cast<int>(ReturnCode::NodeAlreadyExists));
    EXPECT_EQ(applyJson(runtime, R"([[0,3,"const"]])"), 0);
}

TEST(RuntimeInstructions, DescribesEveryCode) {
    struct Case {
        int code;
        const char* text;
    };
    // Codes 0 to 8 have a text each. 9 is the first value past them, so a new code has to take
    // over that row and move the boundary up by one.
    const Case cases[] = {
        {0, "Ok"},
        {1, "Node type not recognized"},
        {2, "Node not found"},
        {3, "Attempting to create a node that already exists"},
        {4, "Attempting to create a node type that already exists"},
        {5, "Invalid value type for the given node property"},
        {6, "Invalid value for the given node property"},
        {7, "Invariant violation"},
        {8, "Invalid instruction format"},
        {9, "Return code not recognized"},
        {42, "Return code not recognized"},
        {-1, "Return code not recognized"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(describe(c.code), c.text) << c.code;
}

TEST(RuntimeInstructions, DeletingLeavesTheNodeForGcToFree) {
    Runtime<float> runtime(sampleRate, blockSize);
    ASSERT_EQ(applyJson(runtime, constantGraph), 0);
    // As in the published runtime: the node plays on and takes instructions, an unknown id is no error.
    ASSERT_EQ(applyJson(runtime, R"([[1,2],[1,77],[5]])"), 0);
    ASSERT_EQ(applyJson(runtime, R"([[3,2,"value",0.5]])"), 0);
    // Sample 8 is well past the first sample's zero gain, and 0.5 is exact in a float, so equality
    // holds. It shows that the value set after the delete reached the node still playing.
    EXPECT_EQ(render(runtime, 16).left[8], 0.5f);
    EXPECT_EQ(applyJson(runtime, R"([[0,2,"const"]])"), static_cast<int>(ReturnCode::NodeAlreadyExists));
    // Node 2 was deleted by instruction, but the active root 1 still plays it, so nothing is
    // collected. Id 77 never existed and is not reported either.
    EXPECT_EQ(runtime.gc(), std::set<NodeId>{});
}

// A node type of the host's own that records the properties it receives and writes nothing.
struct RecordingNode : GraphNode<float> {
    using GraphNode::GraphNode;
    // Borrowed from the test that sets it, and must stay alive for as long as properties can
    // arrive. While it is null, nothing is recorded.
    std::vector<std::pair<std::string, js::Value>>* seen = nullptr;
    // Records first and then hands the property to the base class, whose return code goes back to
    // the runtime, so recording does not change how a batch is answered.
    int setProperty(const std::string& key, const js::Value& value) override {
        if (seen)
            seen->emplace_back(key, value);
        return GraphNode::setProperty(key, value);
    }
    // Leaves the output buffer as it was handed over. The test of unwritten outputs depends on
    // this, so do not fill it with zeros here.
    void process(const BlockContext<float>&) override {}
};

TEST(RuntimeNodeTypes, KeepsTheFirstFactoryOfAName) {
    Runtime<float> runtime(sampleRate, blockSize);
    int made = 0;
    auto first = [&](NodeId id, double sr, int bs) {
        ++made;
        return std::make_shared<RecordingNode>(id, sr, bs);
    };
    // Makes no node and does not touch the counter, so a creation that ended up here would leave
    // made at 0 instead of 1.
    auto second = [](NodeId, double, int) -> std::shared_ptr<GraphNode<float>> { return nullptr; };
    EXPECT_EQ(runtime.registerNodeType("brisel::test", first), 0);
    EXPECT_EQ(runtime.registerNodeType("brisel::test", second), static_cast<int>(ReturnCode::NodeTypeAlreadyExists));
    // The built-in names are taken from the start, so a host cannot replace one of them.
    EXPECT_EQ(runtime.registerNodeType("root", second), static_cast<int>(ReturnCode::NodeTypeAlreadyExists));
    EXPECT_EQ(applyJson(runtime, R"([[0,1,"brisel::test"]])"), 0);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(runtime.hasNodeType("brisel::test"));
    EXPECT_FALSE(runtime.hasNodeType("brisel::other"));
}

TEST(RuntimeNodeTypes, TellsEachCommittedNodeItsChildCountAndKeepsUnknownProperties) {
    Runtime<float> runtime(sampleRate, blockSize);
    std::vector<std::pair<std::string, js::Value>> seen;
    runtime.registerNodeType("brisel::test", [&](NodeId id, double sr, int bs) {
        auto node = std::make_shared<RecordingNode>(id, sr, bs);
        node->seen = &seen;
        return node;
    });
    ASSERT_EQ(applyJson(runtime, R"([[0,1,"root"],[0,2,"brisel::test"],[0,3,"const"],[0,4,"const"],
                                 [2,1,2,0],[2,2,3,0],[2,2,4,0],[3,2,"foo",[1,"a"]],[4,[1]],[5]])"),
              0);
    // The property arrives when its instruction runs and the child count follows at the commit,
    // hence this order. Nodes 3 and 4 are linked under node 2, so the count is 2, passed as a
    // number.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, "foo");
    EXPECT_EQ(seen[1].first, "_internal:numChildren");
    EXPECT_EQ(seen[1].second, js::Value(2.0));
    ASSERT_EQ(applyJson(runtime, R"([[5]])"), 0);
    EXPECT_EQ(seen.size(), 3u);   // every commit says it again
}

TEST(RuntimeRendering, SilencesOutputsThatAHostNodeLeavesUnwritten) {
    Runtime<float> runtime(sampleRate, blockSize);
    runtime.registerNodeType("brisel::test", [](NodeId id, double sr, int bs) {
        return std::make_shared<RecordingNode>(id, sr, bs);
    });
    // Two roots: the buffers of the first's "mul" (ones) and of the root itself are free for reuse by
    // the time the second's two host nodes render.
    ASSERT_EQ(applyJson(runtime, R"([[0,1,"root"],[0,2,"const"],[0,5,"mul"],[2,5,2,0],[2,5,2,0],[2,1,5,0],
                                 [3,2,"value",1],[3,1,"fadeInMs",0],
                                 [0,3,"root"],[0,6,"add"],[0,4,"brisel::test"],[0,7,"brisel::test"],[2,6,4,0],
                                 [2,6,7,0],[2,3,6,0],[3,3,"channel",1],[3,3,"fadeInMs",0],[4,[1,3]],[5]])"),
              0);
    // The four blocks give reused buffers time to carry old samples. At sample 100, in the second
    // block, ones left in the buffer of either host node would pass through the add and make the
    // right channel nonzero.
    const auto out = render(runtime, 256);
    EXPECT_EQ(out.left[100], 1.0f);
    EXPECT_EQ(out.right[100], 0.0f);
}

// The graph is a sine of 1000 Hz, 48 samples to the cycle, so its phase has to carry over every
// block boundary. One runtime gets the 197 frames in host blocks of 7, the other in a single call
// that exceeds its block size, and the outputs must be equal sample for sample.
TEST(RuntimeRendering, LongHostBlocksRenderInSubBlocksOfTheBlockSize) {
    const char* cycle = R"([[0,1,"root"],[0,2,"sin"],[0,3,"mul"],[0,4,"const"],[0,5,"phasor"],[0,6,"const"],
                           [2,1,2,0],[2,2,3,0],[2,3,4,0],[2,3,5,0],[2,5,6,0],[3,4,"value",6.283185307179586],
                           [3,6,"value",1000],[4,[1]],[5]])";
    Runtime<float> small(sampleRate, blockSize), large(sampleRate, blockSize);
    ASSERT_EQ(applyJson(small, cycle), 0);
    ASSERT_EQ(applyJson(large, cycle), 0);
    const auto a = render(small, 3 * blockSize + 5, nullptr, 7);
    const auto b = render(large, 3 * blockSize + 5, nullptr, 3 * blockSize + 5);
    EXPECT_EQ(a.left, b.left);
}

TEST(RuntimeRendering, AConstantKeepsItsValueThroughBlocksOfEveryLengthAndChanges) {
    // A constant to the power -1 on one root (so that 0 and -0 differ), beside a graph whose buffers
    // turn over every block.
    Runtime<float> runtime(sampleRate, blockSize);
    ASSERT_EQ(applyJson(runtime, R"([[0,1,"root"],[0,9,"pow"],[0,10,"const"],[0,2,"const"],[2,1,9,0],[2,9,2,0],[2,9,10,0],
                                 [3,10,"value",-1],[3,2,"value",0.25],[3,1,"fadeInMs",0],
                                 [0,3,"root"],[0,4,"mul"],[0,5,"const"],[0,6,"phasor"],[0,7,"const"],[0,8,"sin"],
                                 [2,3,4,0],[2,4,5,0],[2,4,8,0],[2,8,6,0],[2,6,7,0],[3,5,"value",3],[3,7,"value",700],
                                 [3,3,"channel",1],[3,3,"fadeInMs",0],[4,[1,3]],[5]])"),
              0);
    struct Step {
        std::size_t hostBlock;
        std::optional<double> value;   // set before the block
        // Both ways matter: a value set alone must reach the constant's output through the render
        // sequence already in place, while a commit brings a new sequence that must start from the
        // current value.
        bool commit = false;           // and committed (a new render sequence), or set alone
    };
    // The output is the reciprocal: 0.5 gives 2, -8 gives -0.125, and -0.0 then 0.0 give minus and
    // plus infinity, so a change of the sign of zero alone cannot go unnoticed. The block of 200
    // is longer than the block size and renders in parts of 64, 64, 64 and 8.
    const Step steps[] = {{64, {}},   {5, {}},   {64, {}},       {1, {}},    {200, 0.5},       {3, {}},
                          {64, -0.0}, {64, 0.0}, {17, -8, true}, {150, {}}, {64, 0.25, true}, {64, 2}};
    // The reciprocal of the 0.25 set in the batch. It carries over from step to step, since a step
    // without a value must play the last one unchanged.
    float expected = 4;
    // Has to hold the longest host block among the steps, which is 200.
    std::vector<float> left(256), right(256);
    float* outs[] = {left.data(), right.data()};
    runtime.process(nullptr, 0, outs, 2, 1);   // the roots' first sample, at gain 0
    for (const auto& step : steps) {
        if (step.value) {
            js::Array batch{js::Array{3, 2, "value", *step.value}};
            if (step.commit)
                batch.push_back(js::Array{5});
            ASSERT_EQ(runtime.applyInstructions(batch), 0);
            expected = 1.0f / static_cast<float>(*step.value);
        }
        runtime.process(nullptr, 0, outs, 2, step.hostBlock);
        for (std::size_t i = 0; i < step.hostBlock; ++i)
            ASSERT_EQ(left[i], expected) << "block of " << step.hostBlock << ", sample " << i;
    }
}

// Keeps what each block's context told it.
struct ContextRecordingNode : GraphNode<float> {
    using GraphNode::GraphNode;
    // One entry for each call of process. The defaulted comparison lets the whole recorded list be
    // checked against the expected one at once.
    struct Seen {
        std::size_t numSamples;
        void* userData;
        bool active;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    void process(const BlockContext<float>& context) override {
        seen.push_back({context.numSamples, context.userData, context.active});
    }
};

// Blocks alike one after another may leave the contexts as they were: a length, user data or activity
// that changes after a run of them reaches every node all the same.
TEST(RuntimeRendering, EveryBlockTellsItsNodesItsLengthUserDataAndActivity) {
    Runtime<float> runtime(sampleRate, blockSize);
    // Held by the test as well as by the runtime, so the recorded list can be read after
    // rendering. The factory overwrites it on each call, which works because the batch creates a
    // single node of this type.
    std::shared_ptr<ContextRecordingNode> node;
    runtime.registerNodeType("brisel::test", [&](NodeId id, double sr, int bs) {
        node = std::make_shared<ContextRecordingNode>(id, sr, bs);
        return node;
    });
    // The long fade-out keeps the node rendering after its root is turned off: 1000 ms is 48000
    // frames, and the longest inactive stretch is four blocks of 64. With a short fade the root
    // would stop and the inactive entries would be missing.
    ASSERT_EQ(applyJson(runtime, R"([[0,1,"root"],[0,2,"brisel::test"],[2,1,2,0],[3,1,"fadeInMs",0],
                                 [3,1,"fadeOutMs",1000],[4,[1]],[5]])"),
              0);
    int a = 0, b = 0;
    struct Block {
        std::size_t hostBlock;
        void* userData;
        const char* rootsBefore = nullptr;   // a batch applied before the block, which turns the root off or on
    };
    // Changes mostly follow three or more equal blocks, so that contexts left untouched have had
    // time to settle. The root is switched once by the list of active roots with a commit, and
    // once by its active property with no commit. No block exceeds 64 frames, so each gives
    // exactly one entry.
    const Block blocks[] = {{64, &a}, {64, &a}, {64, &a}, {10, &a},  {64, &a}, {64, &a}, {64, &a}, {64, &b},
                            {64, &b}, {64, &b}, {64, &b, R"([[4,[]],[5]])"}, {64, &b}, {64, &b}, {64, &b},
                            {64, &b, R"([[4,[1]],[5]])"}, {64, &b}, {64, &b}, {3, &b}, {64, nullptr}, {64, nullptr},
                            {64, nullptr}, {64, nullptr, R"([[3,1,"active",false]])"}, {64, nullptr}, {64, nullptr},
                            {64, nullptr, R"([[3,1,"active",true]])"}, {64, nullptr}};
    std::vector<ContextRecordingNode::Seen> expected;
    std::vector<float> left(blockSize);
    float* outs[] = {left.data()};
    bool active = true;
    for (const auto& block : blocks) {
        if (block.rootsBefore) {
            ASSERT_EQ(applyJson(runtime, block.rootsBefore), 0);
            // Assumes that each batch in the table flips the root's state. One that left it as it
            // was would put this flag out of step for the rest of the blocks.
            active = !active;
        }
        runtime.process(nullptr, 0, outs, 1, block.hostBlock, block.userData);
        expected.push_back({block.hostBlock, block.userData, active});
    }
    ASSERT_TRUE(node);
    EXPECT_EQ(node->seen, expected);
}

TEST(RuntimeRendering, ARuntimeWithoutAudioSettingsRendersSilence) {
    // Covers both settings at zero, then each one alone.
    for (auto [rate, size] : {std::pair{0.0, 0}, std::pair{0.0, 512}, std::pair{48000.0, 0}}) {
        Runtime<float> runtime(rate, size);
        ASSERT_EQ(applyJson(runtime, constantGraph), 0);
        const auto out = render(runtime, 1000);
        // The constant is positive, so a maximum of 0 is enough to show that none of it sounds.
        EXPECT_EQ(*std::max_element(out.left.begin(), out.left.end()), 0.0f) << rate << " " << size;
    }
}

TEST(RuntimeRendering, InputNodeReadsTheHostInputOrSelectsAChild) {
    Runtime<float> runtime(sampleRate, blockSize);
    // Node 2 has no children, so its channel 0 means the host's first input. Node 4 has two, so
    // its channel 1 means the second child, node 6, which plays 6.
    ASSERT_EQ(applyJson(runtime, R"([[0,1,"root"],[0,2,"in"],[2,1,2,0],[3,2,"channel",0],[3,1,"fadeInMs",0],
                                 [0,3,"root"],[0,4,"in"],[0,5,"const"],[0,6,"const"],[2,3,4,0],[2,4,5,0],[2,4,6,0],
                                 [3,4,"channel",1],[3,5,"value",5],[3,6,"value",6],[3,3,"channel",1],
                                 [3,3,"fadeInMs",0],[4,[1,3]],[5]])"),
              0);
    std::vector<float> in(128);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(i);
    const auto out = render(runtime, in.size(), &in);
    // The whole vector can be compared, even the first sample at gain 0, because the input ramp
    // itself starts at 0.
    EXPECT_EQ(out.left, in);
    EXPECT_EQ(out.right[10], 6.0f);
}

TEST(RuntimeRendering, TapOutPassesItsInputAndFeedsItsTapInsOneBlockLate) {
    Runtime<float> runtime(sampleRate, blockSize);
    // Left: the input through a tapOut, straight. Right: the tapIn of the same name, a block late.
    ASSERT_EQ(applyJson(runtime, R"([[0,1,"root"],[0,2,"tapOut"],[0,3,"in"],[2,1,2,0],[2,2,3,0],[3,2,"name","t"],
                                 [0,4,"root"],[0,5,"tapIn"],[2,4,5,0],[3,5,"name","t"],[3,4,"channel",1],
                                 [3,1,"fadeInMs",0],[3,4,"fadeInMs",0],[4,[1,4]],[5]])"),
              0);
    std::vector<float> in(4 * blockSize);
    // Starts at 1 so that no input sample is zero: silence in the first block on the right cannot
    // be mistaken for delayed input. Sample 64 there must be in[0], which is 1.
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(i + 1);
    const auto out = render(runtime, in.size(), &in, blockSize);
    for (std::size_t i = 1; i < in.size(); ++i) {   // a root's first sample plays at gain 0
        ASSERT_EQ(out.left[i], in[i]) << i;
        ASSERT_EQ(out.right[i], i < blockSize ? 0.0f : in[i - blockSize]) << i;
    }
}

// The readers of a tap read the block it passes on: a tapOut's input stays theirs however many nodes
// render in between, through chains of taps too.
TEST(RuntimeRendering, TheReadersOfATapReadWhatItPassesOn) {
    struct Case {
        const char* what;
        std::function<void(GraphBuilder&)> build;   // from the input x
        std::function<float(float)> left, right;     // of x now, and of x a block ago
    };
    auto lateRight = [](GraphBuilder& g, const char* tap) { g.root(g.node("tapIn", {{"name", tap}}), 1); };
    // Each case pairs a graph with its formula. In the first, x = 1 gives 2 + 6 - 4 = 4 on the
    // left, which holds only if the tapped 2x survives the nodes rendered before the final add. In
    // the second and third, passing through two taps must still cost one block of delay, not two,
    // since a tapOut passes its input straight on.
    const Case cases[] = {
        {"read after a run of nodes",
         [&](GraphBuilder& g) {
             const NodeId tap = g.node("tapOut", {{"name", "t"}}, {g.node("mul", {}, {g.constant(2), g.input()})});
             const NodeId later = g.node("mul", {}, {g.constant(3), g.node("add", {}, {g.input(), g.constant(1)})});
             g.root(g.node("add", {}, {tap, later, g.node("sub", {}, {g.input(), g.constant(5)})}));
             lateRight(g, "t");
         },
         [](float x) { return 2 * x + 3 * (x + 1) + (x - 5); }, [](float x) { return 2 * x; }},
        {"a tapOut of a tapOut",
         [&](GraphBuilder& g) {
             const NodeId inner = g.node("tapOut", {{"name", "a"}}, {g.node("add", {}, {g.input(), g.constant(1)})});
             const NodeId outer = g.node("tapOut", {{"name", "b"}}, {inner});
             g.root(g.node("mul", {}, {g.node("add", {}, {g.input(), g.constant(7)}), outer}));
             lateRight(g, "b");
         },
         [](float x) { return (x + 7) * (x + 1); }, [](float x) { return x + 1; }},
        {"a tapIn through a tapOut",
         [&](GraphBuilder& g) {
             g.root(g.node("tapOut", {{"name", "a"}}, {g.input()}));
             g.root(g.node("tapOut", {{"name", "b"}}, {g.node("tapIn", {{"name", "a"}})}), 1);
         },
         [](float x) { return x; }, [](float x) { return x; }},
    };
    // A sine of quickening pitch on a slow ramp, so that the five blocks differ from each other
    // and a tap that reads the wrong block does not match by chance.
    const std::vector<float> in = [] {
        std::vector<float> v(5 * blockSize);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = std::sin(0.01f * static_cast<float>(i * i)) + 0.001f * static_cast<float>(i);
        return v;
    }();
    for (const auto& c : cases) {
        Runtime<float> runtime(sampleRate, blockSize);
        GraphBuilder g;
        c.build(g);
        ASSERT_EQ(runtime.applyInstructions(g.batch()), 0) << c.what;
        const auto out = render(runtime, in.size(), &in, blockSize);
        for (std::size_t i = 1; i < in.size(); ++i) {   // a root's first sample plays at gain 0
            // A small tolerance, because the formulas may round in another order than the nodes
            // do.
            ASSERT_NEAR(out.left[i], c.left(in[i]), 1e-5) << c.what << " at " << i;
            ASSERT_NEAR(out.right[i], i < blockSize ? 0.0f : c.right(in[i - blockSize]), 1e-5) << c.what << " at " << i;
        }
    }
}

TEST(RuntimeRendering, ADeactivatedRootFadesOutAndStopsRendering) {
    Runtime<float> runtime(sampleRate, blockSize);
    ASSERT_EQ(applyJson(runtime, constantGraph), 0);
    // Lets the root pass its first sample and reach full level, so that the fade-out starts from
    // 0.25.
    render(runtime, blockSize);
    ASSERT_EQ(applyJson(runtime, R"([[3,1,"fadeOutMs",1],[4,[]],[5]])"), 0);
    // A fade of 1 ms lasts 48 samples: sample 0 is still near 0.25, sample 24 is about halfway
    // down, and sample 60 is past the end and exactly silent.
    const auto out = render(runtime, 256);
    EXPECT_GT(out.left[0], 0.2f);
    EXPECT_LT(out.left[24], out.left[0]);
    EXPECT_EQ(out.left[60], 0.0f);
    EXPECT_EQ(out.left[255], 0.0f);
}

// A root on a channel the host does not have plays nothing but fades all the same: moved to a channel
// the host has halfway through its fade-in, it goes on from half its level.
TEST(RuntimeRendering, ARootOnAChannelTheHostLacksFadesAsElsewhere) {
    Runtime<float> runtime(sampleRate, blockSize);
    ASSERT_EQ(applyJson(runtime, R"([[0,1,"root"],[0,2,"const"],[2,1,2,0],[3,2,"value",0.5],[3,1,"channel",5],
                                 [3,1,"fadeInMs",10],[4,[1]],[5]])"), 0);
    // 10 ms is 480 samples, and the 256 rendered on the missing channel are a little over half of
    // them. After the move the first sample is therefore expected at 0.5 * 256 / 480, about 0.267,
    // and the full 0.5 from sample 224 on.
    const std::size_t fadeIn = 480, half = 4 * blockSize;
    EXPECT_EQ(render(runtime, half).left, std::vector<float>(half, 0.0f));
    ASSERT_EQ(applyJson(runtime, R"([[3,1,"channel",0],[5]])"), 0);
    const auto out = render(runtime, fadeIn).left;
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], 0.5 * std::min<double>(1.0, double(half + i) / fadeIn), 1e-6) << i;
}

// A root that another root plays still writes its own output for it.
TEST(RuntimeRendering, ARootCanPlayAnotherRoot) {
    Runtime<float> runtime(sampleRate, blockSize);
    ASSERT_EQ(applyJson(runtime, R"([[0,1,"root"],[0,2,"const"],[0,3,"root"],[2,1,2,0],[2,3,1,0],[3,2,"value",0.25],
                                 [3,1,"fadeInMs",0],[3,3,"fadeInMs",0],[3,3,"channel",1],[4,[1,3]],[5]])"), 0);
    const auto out = render(runtime, 3 * blockSize);
    EXPECT_EQ(out.left[5], 0.25f);
    // Root 3 plays root 1 after its gain. Both jump from 0 to full level at the same sample, so
    // the channels agree from the very first one.
    EXPECT_EQ(out.right, out.left);
}

TEST(RuntimeReset, ResetsEveryNodeEvenWhileItRenders) {
    Runtime<float> runtime(sampleRate, blockSize);
    ASSERT_EQ(applyJson(runtime, R"([[0,1,"root"],[0,2,"phasor"],[0,3,"const"],[2,1,2,0],[2,2,3,0],
                                 [3,3,"value",100],[3,1,"fadeInMs",0],[4,[1]],[5]])"),
              0);
    const auto first = render(runtime, blockSize).left;
    // Moves the phasor away from its start: by now 364 samples at 100 Hz have taken it to about
    // 0.76 of a cycle, so without the reset the next block could not equal the first.
    render(runtime, 300);
    runtime.reset();
    const auto again = render(runtime, blockSize).left;
    EXPECT_EQ(first, again);
}

TEST(RuntimeGc, FreesOnlyNodesNothingButTheTableHolds) {
    Runtime<float> runtime(sampleRate, blockSize);
    ASSERT_EQ(applyJson(runtime, constantGraph), 0);
    // These two are linked to each other but to no root, and are never committed. Node 10 is the
    // child of 11, yet a single collection frees both.
    ASSERT_EQ(applyJson(runtime, R"([[0,10,"const"],[0,11,"sin"],[2,11,10,0]])"), 0);
    EXPECT_EQ(runtime.gc(), (std::set<NodeId>{10, 11}));
    EXPECT_EQ(runtime.gc(), std::set<NodeId>{});
    EXPECT_EQ(applyJson(runtime, R"([[0,10,"const"]])"), 0);   // a freed id can be created again
    EXPECT_EQ(render(runtime, 16).left[8], 0.25f);
}

TEST(RuntimeSharedResources, AddingRefusesAnExistingNameAndKeepsTheFirstAudio) {
    Runtime<float> runtime(sampleRate, blockSize);
    // The lengths differ, so the sample count alone tells which audio was kept.
    const float a[] = {1, 2, 3}, b[] = {9};
    const float* channelsA[] = {a};
    const float* channelsB[] = {b};
    EXPECT_TRUE(runtime.addSharedResource("x", std::make_shared<AudioBufferResource>(channelsA, 1, 3)));
    EXPECT_FALSE(runtime.addSharedResource("x", std::make_shared<AudioBufferResource>(channelsB, 1, 1)));
    ASSERT_TRUE(runtime.hasSharedResource("x"));
    const auto kept = runtime.getSharedResource("x");
    EXPECT_EQ(kept->numSamples(), 3u);
    EXPECT_EQ(kept->getChannelData(0).data[2], 3.0f);
    // Asking for a channel past the last one gives a null pointer, so a caller has to check it
    // before reading.
    EXPECT_EQ(kept->getChannelData(1).data, nullptr);
    EXPECT_EQ(runtime.listSharedResources(), std::vector<std::string>{"x"});
    EXPECT_FALSE(runtime.hasSharedResource("y"));
}

TEST(RuntimeSharedResources, PruneKeepsWhatANodePlays) {
    Runtime<float> runtime(sampleRate, blockSize);
    std::vector<float> audio(100, 0.5f);
    const float* channels[] = {audio.data()};
    runtime.addSharedResource("played", std::make_shared<AudioBufferResource>(channels, 1, audio.size()));
    runtime.addSharedResource("idle", std::make_shared<AudioBufferResource>(channels, 1, audio.size()));
    ASSERT_EQ(applyJson(runtime, R"([[0,1,"root"],[0,2,"sample"],[0,3,"const"],[2,1,2,0],[2,2,3,0],
                                 [3,2,"path","played"],[3,3,"value",1],[3,1,"fadeInMs",0],[4,[1]],[5]])"),
              0);
    // A path that names no resource is refused when it is set. Node 9 then holds no audio, and the
    // prune below still finds only the idle resource to drop.
    EXPECT_EQ(applyJson(runtime, R"([[0,9,"sample"],[3,9,"path","missing"]])"),
              static_cast<int>(ReturnCode::InvalidPropertyValue));
    EXPECT_EQ(runtime.pruneSharedResources(), std::vector<std::string>{"idle"});
    EXPECT_TRUE(runtime.hasSharedResource("played"));
    // The constant 1 acts as a single trigger, and the sample is 100 frames long. The attack's
    // time constant is 480 samples, so sample 10 is expected at 0.5 * (1 - exp(-10 / 480)), about
    // 0.0103.
    const auto out = render(runtime, 200).left;
    // The kept resource plays, rising over the sample's 10 ms attack.
    EXPECT_NEAR(out[10], 0.5 * (1 - std::exp(-10 / (0.01 * sampleRate))), 1e-6);
    EXPECT_EQ(out[150], 0.0f);   // a trigger plays the sample once
}

} // namespace
