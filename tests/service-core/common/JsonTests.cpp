#include "service-core/common/Json.h"

#include <gtest/gtest.h>

namespace service_core::json {
namespace {

struct Sample {
    std::string name;
    std::optional<std::string> note;
    bool flag = false;
    std::uint32_t count = 0;
    std::map<std::string, std::string> versions;

    static Expected<Sample> from_json(const Value& value) {
        RecordReader reader(value, "Sample");
        Sample record;
        reader.required("name", record.name);
        reader.optional("note", record.note);
        reader.defaulted("flag", record.flag, false);
        reader.defaulted("count", record.count, std::uint32_t { 0 });
        reader.defaulted("versions", record.versions, {});
        return reader.finish(std::move(record));
    }
};

TEST(JsonDecode, ReadsRecordsByTheStrictRules) {
    struct Case { const char* body; const char* error; };
    const Case cases[] = {
        { R"({"name":"a"})", nullptr },
        { R"({"name":"a","unknown":[1,{"x":null}],"unknown":2})", nullptr },   // unknown keys skipped, even twice
        { R"({"name":"a","note":null})", nullptr },
        { R"( {"name":"a"} )", nullptr },
        { R"({"name":"a","name":"b"})", "duplicate field `name` in struct Sample" },
        { R"({"note":"x"})", "missing field `name` in struct Sample" },
        { R"({"name":"a"} {"name":"b"})", "syntax error" },
        { R"({"name":"a"}x)", "syntax error" },
        { R"({"name":"a")", "syntax error" },
        { R"([])", "invalid type: a sequence, expected struct Sample" },
        { R"({"name":1})", "field `name` of struct Sample: invalid type: an integer, expected a string" },
        { R"({"name":"a","flag":null})", "invalid type: null, expected a boolean" },
        { R"({"name":"a","count":4294967295})", nullptr },
        { R"({"name":"a","count":4294967296})", "invalid value: integer `4294967296`, expected u32" },
        { R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u32" },
        { R"({"name":"a","count":1.0})", "invalid type: a floating point number, expected u32" },
        { "", "syntax error" },
        { "\"\xff\"", "invalid string" },
    };
    for (const auto& c : cases) {
        const auto sample = decode<Sample>(c.body);
        if (!c.error) {
            EXPECT_TRUE(sample.has_value()) << c.body << ": " << sample.error().message;
        } else {
            ASSERT_FALSE(sample.has_value()) << c.body;
            EXPECT_NE(sample.error().message.find(c.error), std::string::npos) << c.body << ": " << sample.error().message;
        }
    }
}

TEST(JsonDecode, MapsKeepTheLastOfRepeatedKeys) {
    const auto sample = decode<Sample>(R"({"name":"a","versions":{"darwin":"1","darwin":"2"}})");
    ASSERT_TRUE(sample.has_value());
    EXPECT_EQ(sample->versions.at("darwin"), "2");
}

TEST(JsonParse, RefusesNestingDeeperThan128Levels) {
    EXPECT_TRUE(parse(std::string(128, '[') + std::string(128, ']')).has_value());
    const auto deep = parse(std::string(100000, '[') + std::string(100000, ']'));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().message, "recursion limit exceeded");
}

} // namespace
} // namespace service_core::json
