/*
 * Calls the page's logging, error reporting and host information functions through a test view and
 * checks what the page is answered. LogTap collects the log lines written meanwhile, so a refused
 * call can be seen to write none. Two further checks call the host name and line escaping helpers
 * directly, without a page.
 */
#include "DesktopFixture.h"
#include "../core/LogTap.h"

#include <plugin-core/core/Log.h>
#include <plugin-core/core/LogLine.h>
#include <plugin-core/webview/HostApplication.h>

namespace {

using namespace brisel::test;
using choc::value::Value;

TEST(LogBindings, LogWritesThePageTextAsOneLineAtItsLevel) {
    PageFixture page;
    LogTap tap;
    struct Case { std::string args; std::string error; };
    // Only the exact words "error" and "warn" choose those levels; "ERROR" and "debug" fall back
    // to info. Six of the ten calls are accepted, which is why six lines are expected below.
    const Case cases[] = {
        { R"(["from the page", "error"])", "" },
        { R"(["careful", "warn"])", "" },
        { R"(["plain", "info"])", "" },
        { R"(["shouted", "ERROR"])", "" },
        { R"(["detail", "debug"])", "" },
        { R"(["two\nlines\r\u0007\u0085end", "error"])", "" },
        { R"(["alone"])", "Invalid arguments" },
        { R"(["text", 3])", "Invalid arguments" },
        { R"([1, "info"])", "Invalid arguments" },
        { R"(["a", "info", "b"])", "Invalid arguments" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(page.call("__log__", c.args).error, c.error) << c.args;
    const std::vector<std::string> expected = {
        "error: from the page", "warning: careful", "info: plain", "info: shouted", "info: detail",
        "error: two\\nlines\\r\\x07\\u0085end",
    };
    EXPECT_EQ(tap.lines(), expected);
}

TEST(LogBindings, ReportErrorLogsAtErrorLevelAndSendsNothing) {
    PageFixture page;
    LogTap tap;
    EXPECT_EQ(page.call("__reportError__", R"(["it broke", {"extra": 1}])").error, "");
    EXPECT_EQ(page.call("__reportError__", "[]").error, "Invalid arguments");
    EXPECT_EQ(page.call("__reportError__", "[5]").error, "Invalid arguments");
    EXPECT_EQ(tap.lines(), std::vector<std::string> { "error: it broke" });
}

TEST(LogBindings, HostNameIsTheExecutableWithTheVersionItsNamePublishes) {
    struct Case { const char* executable; const char* name; };
    // The name is split at its last hyphen only if a version follows: bitwig-studio-5.1 splits
    // before 5.1, while brisel-host stays whole. With nothing before the hyphen ("-1") or nothing
    // after it ("host-") it is kept too.
    const Case cases[] = {
        { "/usr/lib/ardour7/ardour-7.3.0~ds0", "ardour 7.3.0~ds0" },
        { "/opt/bitwig-studio/bitwig-studio-5.1", "bitwig-studio 5.1" },
        { "/usr/bin/brisel-host", "brisel-host" },
        { "/opt/REAPER/reaper", "reaper" },
        { "/x/-1", "-1" },
        { "/x/host-", "host-" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(brisel::hostApplicationName(juce::File(c.executable)), c.name) << c.executable;

    PageFixture page;
    EXPECT_EQ(page.call("__getHostApplicationName__", "[1]").value, jsonText("plugin_core_tests"));
    EXPECT_EQ(page.call("__getBuildNumber__", R"(["ignored"])").value, jsonText("24414455422.1"));
}

TEST(LogBindings, OneLogLineKeepsPrintableTextAndUnicode) {
    EXPECT_EQ(brisel::asOneLogLine("größe \\ 100% {}"), "größe \\ 100% {}");
    // The length is given because the text holds a zero byte, at which a plain C string would end
    // after "a".
    EXPECT_EQ(brisel::asOneLogLine(std::string("a\0b\x7f", 4)), "a\\x00b\\x7F");
    EXPECT_EQ(brisel::asOneLogLine("tab\there"), "tab\\there");
}

} // namespace
