#include <choc/ui/BindingScript.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using choc::ui::makeReplyScript;
namespace value = choc::value;

TEST(BindingScript, ResolveCarriesEveryKindOfResultAsJson) {
    auto array = value::createEmptyArray();
    array.addArrayElement(std::int32_t { 1 });
    array.addArrayElement("a");
    auto object = value::createObject("Object");
    object.setMember("canGoBack", false);
    object.setMember("list", array);

    struct Case {
        value::Value result;
        const char* json;
    };
    const Case cases[] = {
        { value::Value(), "null" },
        { value::Value(true), "true" },
        { value::Value(std::int32_t { -3 }), "-3" },
        { value::Value(std::int64_t { 9007199254740993 }), "9007199254740993" },
        { value::Value(0.5), "0.5" },
        { value::Value(std::nan("")), "null" },
        { value::Value("say \"hi\"\n\\ </script>"), R"("say \"hi\"\n\\ </script>")" },
        { array, R"([1,"a"])" },
        { object, R"({"canGoBack":false,"list":[1,"a"]})" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(makeReplyScript(42, c.result, ""),
                  std::string("window._fnBindings[42].resolve(") + c.json + "); delete window._fnBindings[42];");
}

TEST(BindingScript, RejectCarriesTheErrorTextAsAJsonString) {
    EXPECT_EQ(makeReplyScript(7, value::Value("ignored"), "Invalid \"arguments\"\n"),
              R"(window._fnBindings[7].reject("Invalid \"arguments\"\n"); delete window._fnBindings[7];)");
}

TEST(BindingScript, TheFunctionNameIsWrittenAsAStringLiteral) {
    const auto script = choc::ui::makeBindingScript("__a\"); alert(1); (\"__");
    EXPECT_NE(script.find(R"(const name = "__a\"); alert(1); (\"__";)"), std::string::npos) << script;
}

} // namespace
