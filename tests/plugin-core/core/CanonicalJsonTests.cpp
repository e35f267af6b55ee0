#include <plugin-core/core/CanonicalJson.h>
#include <plugin-core/core/StateJson.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <random>

namespace {

namespace cj = brisel::canonicalJson;
using Json = nlohmann::json;

std::string libraryDump(std::string_view text) {
    return Json::parse(text.begin(), text.end()).dump(-1, ' ', false, Json::error_handler_t::replace);
}

TEST(CanonicalJson, AcceptsStrictUtf8JsonOnly) {
    struct Case { std::string text; bool valid; };
    const Case cases[] = {
        { R"({"a":1})", true }, { " [1, 2] ", true }, { "\"\xc3\xa9\"", true }, { "-0", true }, { "1e308", true },
        { "", false }, { " ", false }, { "not json", false }, { "{\"a\":1} // comment", false }, { "[1,]", false },
        { "{\"a\":1", false }, { "\"\xff\"", false }, { "\"\xed\xa0\x80\"", false }, { "01", false }, { "[1e400]", false },
        { "[1] x", false }, { "{\"a\" 1}", false }, { "\"\\x\"", false }, { "\"a\nb\"", false }, { "NaN", false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cj::isValid(c.text), c.valid) << c.text;
        EXPECT_EQ(cj::isValid(c.text), !Json::parse(c.text, nullptr, false).is_discarded()) << c.text;
    }
}

TEST(CanonicalJson, WritesWhatTheLibrarysCompactDumpWrites) {
    const char* cases[] = {
        R"({ "b": 1, "a": "\u00e9" })",
        R"({"b":1,"a":2,"b":3})",                               // the last of a repeated name counts
        R"({"\u0061":1,"a":2,"A":0,"":5,"a!":1,"\n":2})",       // names sorted by their decoded bytes
        R"([-0, 0.0, 1.0, 1e5, 1E2, 0.1, 2.5e-3, 1.7976931348623157e308, -1.5E+3])",
        R"([123456789012345678, 1234567890123456789, 18446744073709551615, 18446744073709551616, -9223372036854775809])",
        R"(["\/", "\u007f", "\ud83d\ude00", "\t\b\f\r\n", "\u0001", "\"\\", "é"])",
        R"({"x":{"z":[{"b":{},"a":[]}],"y":null},"w":[true,false]})",
        "  \n{\t}\r ",
        "[[[]]]",
        "\"\"",
    };
    for (const auto* text : cases)
        EXPECT_EQ(cj::of(text), libraryDump(text)) << text;
}

// Random texts from a fixed seed: nesting, repeated and escaped names, white space, numbers of every form.
TEST(CanonicalJson, RandomTextsComeOutAsTheLibraryWritesThem) {
    std::mt19937 random(20261217);
    const char* names[] = { "a", "b", "\\u0041", "A", "ab", "\\n", "é", "\\u00e9", "", "a!", "\\\"", "z", " x" };
    const char* numbers[] = { "0", "-0", "1", "-12", "1.0", "1e5", "1E2", "0.1", "123456789012345678", "1234567890123456789",
                              "18446744073709551615", "18446744073709551616", "-9223372036854775808", "2.5e-3" };
    const char* strings[] = { "\"x\"", "\"\\/\"", "\"\\u00e9\"", "\"é\"", "\"\\ud83d\\ude00\"", "\"\\t\\b\"", "\"\\u007f\"" };
    std::function<std::string(int)> value = [&](int depth) -> std::string {
        const auto space = random() % 3 == 0 ? std::string(" \n") : std::string();
        switch (random() % (depth > 4 ? 5 : 7)) {
        case 0: return numbers[random() % std::size(numbers)];
        case 1: return strings[random() % std::size(strings)];
        case 2: return random() % 2 ? "true" : "null";
        case 3: return "false";
        case 4:
        case 5: {
            std::string text = "[" + space;
            for (unsigned i = 0, n = random() % 4; i < n; ++i)
                text += (i ? "," + space : "") + value(depth + 1);
            return text + space + "]";
        }
        default: {
            std::string text = "{" + space;
            for (unsigned i = 0, n = random() % 5; i < n; ++i)
                text += (i ? "," : "") + space + "\"" + names[random() % std::size(names)] + "\"" + space + ":" + value(depth + 1);
            return text + "}";
        }
        }
    };
    for (int i = 0; i < 20000; ++i) {
        const auto text = value(0);
        ASSERT_TRUE(cj::isValid(text)) << text;
        ASSERT_EQ(cj::of(text), libraryDump(text)) << text;
        ASSERT_STREQ(cj::typeName(text), Json::parse(text).type_name()) << text;
    }
}

TEST(CanonicalJson, MembersAreReadInOrderWithTheirValues) {
    cj::MemberReader reader(R"( { "a" : [1, {"x":"}"}] , "b\"":"]" ,"c":{}} )");
    std::vector<std::pair<std::string, std::string>> members;
    std::string_view name, value;
    while (reader.next(name, value))
        members.emplace_back(name, value);
    const std::vector<std::pair<std::string, std::string>> expected { { "\"a\"", "[1, {\"x\":\"}\"}]" }, { "\"b\\\"\"", "\"]\"" }, { "\"c\"", "{}" } };
    EXPECT_EQ(members, expected);
    cj::MemberReader empty("{}");
    EXPECT_FALSE(empty.next(name, value));
    EXPECT_TRUE(cj::sameName("\"\\u0061\"", "\"a\""));
    EXPECT_TRUE(cj::nameBefore("\"a\"", "\"a!\""));
    EXPECT_TRUE(cj::nameBefore("\"\\n\"", "\"A\""));   // decoded: a line feed sorts before "A"
    EXPECT_EQ(cj::decodedString("\"a\\u00e9\\n\""), "a\xc3\xa9\n");
}

} // namespace
