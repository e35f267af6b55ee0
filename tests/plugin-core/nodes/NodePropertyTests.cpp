// The conventions the custom nodes share: numeric properties in atomics, the "source" of events, and
// the helpers for shared resources and nested objects.

#include <plugin-core/nodes/AudioBufferView.h>
#include <plugin-core/nodes/NodeProperties.h>

#include <gtest/gtest.h>

#include <limits>
#include <variant>

namespace {

// Gives the event test a node with the inherited constructors and property storage. The body of
// process stays empty because no test here renders audio.
struct Silent : elem::GraphNode<float> {
    using elem::GraphNode<float>::GraphNode;
    void process(const elem::BlockContext<float>&) override {}
};

TEST(NodeProperties, NumbersAreTestedForKindThenRangeBeforeTheAtomicChanges) {
    brisel::AtomicNumber gain { 0.5 };
    struct Case {
        elem::js::Value value;
        int code;
        double after;
    };
    // Order matters, since every case writes to the same atomic: the six refused values come
    // first, so each must leave the initial 0.5, and the two accepted ones then move it to 0.0 and
    // 1.0. Those two are the bounds themselves, so the range includes both ends. NaN compares
    // false with either bound, yet must still give the range code 6.
    const Case cases[] = {
        { elem::js::Value("1"), 5, 0.5 },
        { elem::js::Value(true), 5, 0.5 },
        { elem::js::Value(elem::js::Array {}), 5, 0.5 },
        { elem::js::Value(1.5), 6, 0.5 },
        { elem::js::Value(-0.1), 6, 0.5 },
        { elem::js::Value(std::numeric_limits<double>::quiet_NaN()), 6, 0.5 },
        { elem::js::Value(0.0), 0, 0.0 },
        { elem::js::Value(1.0), 0, 1.0 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(brisel::setNumberProperty(c.value, 0.0, 1.0, gain), c.code) << elem::js::serialize(c.value);
        EXPECT_EQ(gain.load(), c.after) << elem::js::serialize(c.value);
    }
}

TEST(NodeProperties, EventsNameTheirSourceByTheNodesNameOrNull) {
    Silent node(1, 48000, 64);
    // Before a name is set the source is undefined, which serializes as null in an event.
    EXPECT_TRUE(brisel::eventSource(node).isUndefined());
    EXPECT_EQ(elem::js::serialize(brisel::eventSource(node)), "null");
    node.setProperty("name", elem::js::Value("left"));
    EXPECT_EQ(brisel::eventSource(node), elem::js::Value("left"));
}

TEST(NodeProperties, SubObjectsAreCopiedAndTheirAbsenceOrKindThrows) {
    const auto object = elem::js::parseJSON(R"({"map": {"a": 1}, "n": 2})").getObject();
    EXPECT_EQ(brisel::util::getSubObject(object, "map"), (elem::js::Object { { "a", elem::js::Value(1) } }));
    // An absent key and a key holding another kind throw different exceptions, so a caller can
    // tell them apart.
    EXPECT_THROW(brisel::util::getSubObject(object, "missing"), std::out_of_range);
    EXPECT_THROW(brisel::util::getSubObject(object, "n"), std::bad_variant_access);
}

TEST(NodeProperties, ASharedResourceIsViewedAsTwoChannelsWithAMonoOneTwice) {
    EXPECT_EQ(brisel::util::sharedResourcePtrToBufferView(nullptr).pointers[0], nullptr);
    EXPECT_EQ(brisel::util::sharedResourcePtrToBufferView(nullptr).numSamples(), 0u);

    // Distinct values show which channel a sample came from: 6 can only be the end of right, 9
    // would be the end of third.
    const float left[] = { 1, 2, 3 }, right[] = { 4, 5, 6 }, third[] = { 7, 8, 9 };
    const float* mono[] = { left };
    const float* three[] = { left, right, third };
    const auto monoResource = std::make_shared<elem::AudioBufferResource>(mono, 1, 3);
    const auto monoView = brisel::util::sharedResourcePtrToBufferView(monoResource);
    EXPECT_TRUE(monoView.isMono());
    EXPECT_EQ(monoView.numSamples(), 3u);
    // The only channel is reachable under index 1 too, so stereo readers need no mono case.
    EXPECT_EQ(monoView.channels[1][2], 3.0f);

    const auto threeResource = std::make_shared<elem::AudioBufferResource>(three, 3, 3);
    const auto view = brisel::util::sharedResourcePtrToBufferView(threeResource);
    EXPECT_FALSE(view.isMono());
    EXPECT_EQ(view.numSamples(), 3u);
    EXPECT_EQ(view.channels[0][0], 1.0f);
    EXPECT_EQ(view.channels[1][2], 6.0f);
}

} // namespace
