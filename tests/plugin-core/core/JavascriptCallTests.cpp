#include <plugin-core/core/JavascriptCall.h>

#include <gtest/gtest.h>

namespace {

TEST(JavascriptCall, WrapsTheCallSoAMissingFunctionIsSkipped) {
    EXPECT_EQ(brisel::makeJavascriptCall("__editorDestroyed__", ""),
              "\n(function() {\n"
              "  if (typeof globalThis.__editorDestroyed__ !== 'function')\n"
              "    return false;\n"
              "\n"
              "  globalThis.__editorDestroyed__();\n"
              "  return true;\n"
              "})();\n");
}

TEST(JavascriptCall, ArgumentsAreInsertedUnchangedAfterTheName) {
    const auto script = brisel::makeJavascriptCall("f", "%functionName%, %arguments%");
    EXPECT_NE(script.find("globalThis.f(%functionName%, %arguments%);"), std::string::npos) << script;
    EXPECT_EQ(script.find("globalThis.%functionName%"), std::string::npos);
}

TEST(TemplateLiteral, EscapesOnlyBackslashBacktickAndDollar) {
    struct Case { const char* text; const char* literal; };
    const Case cases[] = {
        { "", "``" },
        { R"({"a":"q\"b\\n"})", R"(`{"a":"q\\"b\\\\n"}`)" },
        { "a`b${c}", "`a\\`b\\${c}`" },
        { "line\nbreak \xc3\xa9", "`line\nbreak \xc3\xa9`" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(brisel::toTemplateLiteral(c.text), c.literal) << c.text;
}

} // namespace
