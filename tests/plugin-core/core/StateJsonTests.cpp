#include <plugin-core/core/StateJson.h>

#include <gtest/gtest.h>

namespace {

std::string nested(int depth) {
    return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

TEST(StateJson, ParsesStrictlyAndRefusesDepthThatWritingCannotSurvive) {
    struct Case { std::string text; bool accepted; };
    const Case cases[] = {
        { R"({"a":1})", true },
        { "[1,2]", true },
        { "", false },
        { "not json", false },
        { "{\"a\":1} // comment", false },
        { nested(brisel::maxStateNestingDepth), true },
        { nested(brisel::maxStateNestingDepth + 1), false },
        { nested(100000), false },
        { "\"" + std::string(5000, '[') + "\"", true },   // brackets inside a string do not nest
    };
    for (const auto& c : cases)
        EXPECT_EQ(brisel::parseStateJson(c.text).has_value(), c.accepted) << c.text.substr(0, 40);
}

TEST(StateJson, WritesCompactSortedAndUnescaped) {
    const auto value = brisel::parseStateJson(R"({ "b": 1, "a": "\u00e9" })");
    ASSERT_TRUE(value);
    EXPECT_EQ(brisel::writeStateJson(*value), "{\"a\":\"\xc3\xa9\",\"b\":1}");
}

TEST(StateJson, WritesBytesThatAreNotUtf8AsReplacementCharacters) {
    struct Case { std::string text; std::string json; };
    const Case cases[] = {
        { "a\xff" "b", "\"a\xef\xbf\xbd" "b\"" },                 // a byte that starts nothing
        { "\xc3", "\"\xef\xbf\xbd\"" },                           // a sequence cut short
        { "\xed\xa0\x80!", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd!\"" },   // a lone UTF-16 surrogate
        { "\xc3\xa9", "\"\xc3\xa9\"" },                           // valid text stays as it is
    };
    for (const auto& c : cases) {
        EXPECT_EQ(brisel::writeStateJson(c.text), c.json);
        EXPECT_EQ(brisel::writeStateJson({ { c.text, 1 } }), "{" + c.json + ":1}");
    }
}

} // namespace
