// The dynamic value and its JSON reading and writing.

#include "elem/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <variant>

namespace {

using namespace elem::js;

TEST(Value, ReadsEveryKindOfJson) {
    const Value v = parseJSON(R"({"a":[1,2.5,-3],"b":"x","c":true,"d":null,"e":{}})");
    const auto& o = v.getObject();
    EXPECT_EQ(o.at("a").getArray()[1].getNumber(), 2.5);
    EXPECT_EQ(o.at("b").getString(), "x");
    EXPECT_TRUE(o.at("c").getBool());
    EXPECT_TRUE(o.at("d").isNull());
    EXPECT_TRUE(o.at("e").getObject().empty());
    EXPECT_EQ(serialize(v), R"({"a":[1,2.5,-3],"b":"x","c":true,"d":null,"e":{}})");
}

TEST(Value, RefusesTextThatIsNotOneJsonValue) {
    for (const char* text : {"", "[1,", "{\"a\"}", "[1] [2]", "nope"})
        EXPECT_THROW(parseJSON(text), std::invalid_argument) << text;
}

TEST(Value, RefusesNestingDeeperThanTheLimit) {
    const std::string ok(maxNestingDepth, '['), okEnd(maxNestingDepth, ']');
    EXPECT_NO_THROW(parseJSON(ok + okEnd));
    const std::string deep(100000, '['), deepEnd(100000, ']');
    EXPECT_THROW(parseJSON(deep + deepEnd), std::invalid_argument);
}

TEST(Value, WrongKindAccessThrows) {
    const Value v = parseJSON("{}");
    EXPECT_THROW(v.getArray(), std::bad_variant_access);
    EXPECT_THROW(Value().getNumber(), std::bad_variant_access);
}

TEST(Value, WritesWhatJsonCannotHoldAsNull) {
    EXPECT_EQ(serialize(Value()), "null");
    EXPECT_EQ(serialize(Value(std::nan(""))), "null");
    EXPECT_EQ(serialize(Value(Float32Array{0.5f, INFINITY})), "[0.5,null]");
    EXPECT_EQ(serialize(Value(std::string("a\xff"))), "\"a\xef\xbf\xbd\"");
}

} // namespace
