#include <plugin-core/core/StateJson.h>

#include <gtest/gtest.h>

namespace {

std::string nested(int depth) {
    return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

TEST(StateJson, RefusesDepthThatWritingCannotSurvive) {
    struct Case { std::string text; bool tooDeep; };
    const Case cases[] = {
        { R"({"a":1})", false },
        { nested(brisel::maxStateNestingDepth), false },
        { nested(brisel::maxStateNestingDepth + 1), true },
        { nested(100000), true },
        { "\"" + std::string(5000, '[') + "\"", false },   // brackets inside a string do not nest
    };
    for (const auto& c : cases)
        EXPECT_EQ(brisel::stateNestsDeeperThan(c.text, brisel::maxStateNestingDepth), c.tooDeep) << c.text.substr(0, 40);
}

TEST(StateJson, WritesCompactSortedAndUnescaped) {
    EXPECT_EQ(brisel::writeStateJson(nlohmann::json::parse(R"({ "b": 1, "a": "\u00e9" })")), "{\"a\":\"\xc3\xa9\",\"b\":1}");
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
