#include <choc/ui/BindingCall.h>

#include <choc/value/Json.h>

#include <gtest/gtest.h>

namespace {

using choc::ui::parseBindingCall;

TEST(BindingCall, TextsWithoutAnIntegerIdOrATextNameAreDropped) {
    for (const char* text : { "", "not json", "[1]", "\"text\"", R"({"fn":"f","params":[]})", R"({"id":"2","fn":"f"})",
                              R"({"id":2.5,"fn":"f"})", R"({"id":null,"fn":"f"})", R"({"id":2,"params":[]})", R"({"id":2,"fn":3})",
                              R"({"id":2,"fn":"f")" })
        EXPECT_FALSE(parseBindingCall(text)) << text;
}

TEST(BindingCall, ParamsAreTheArgumentArray) {
    struct Case {
        const char* text;
        const char* params;   // nullptr: "params" is no array
    };
    const Case cases[] = {
        { R"({"id":2,"fn":"f","params":[1,"two",{"three":3}]})", R"([1,"two",{"three":3}])" },
        { R"({"id":2,"fn":"f","params":["12345678901234567890"]})", R"(["12345678901234567890"])" },
        { R"({"id":2,"fn":"f","params":[]})", "[]" },
        { R"({"id":2,"fn":"f"})", "[]" },
        { R"({"id":2,"fn":"f","params":{"0":1}})", nullptr },
        { R"({"id":2,"fn":"f","params":"x"})", nullptr },
        { R"({"id":2,"fn":"f","params":null})", nullptr },
    };
    for (const auto& c : cases) {
        const auto call = parseBindingCall(c.text);
        ASSERT_TRUE(call) << c.text;
        EXPECT_EQ(call->id, 2);
        EXPECT_EQ(call->fn, "f");
        if (c.params == nullptr) {
            EXPECT_FALSE(call->params) << c.text;
        } else {
            ASSERT_TRUE(call->params) << c.text;
            EXPECT_EQ(choc::json::toString(*call->params), c.params);
        }
    }
}

} // namespace
