#include "service-core/common/DebugFormat.h"
#include "service-core/common/Error.h"
#include "service-core/common/Utf8.h"

#include <gtest/gtest.h>

namespace service_core {
namespace {

TEST(Utf8, AcceptsOnlyWellFormedSequences) {
    struct Case { std::string bytes; bool valid; };
    const Case cases[] = {
        { "plain", true }, { "\xc3\xa9", true }, { "\xf0\x9f\x8e\xb9", true }, { "\xc3", false },
        { "\xc0\xaf", false }, { "\xed\xa0\x80", false }, { "\xf4\x90\x80\x80", false }, { "a\xff", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(check_utf8("ab\xff").error().message, "invalid utf-8 sequence at byte 2");
}

TEST(DebugFormat, QuotesTextsAndWritesRecords) {
    EXPECT_EQ(debug_quoted("a\"b\\c\nd\x01\xc3\xa9\xff"), "\"a\\\"b\\\\c\\nd\\u{1}\xc3\xa9\\xFF\"");
    EXPECT_EQ(DebugStruct("Idle").finish(), "Idle");
    EXPECT_EQ(DebugStruct("Checking").field("manual", "true").field("n", "2").finish(), "Checking { manual: true, n: 2 }");
}

TEST(Error, ChainNamesEveryCauseWhileTheMessageStaysOutermost) {
    const Error error("outer", Error("middle", Error("inner")));
    EXPECT_EQ(error.message, "outer");
    EXPECT_EQ(error.chain(), "outer: middle: inner");
}

} // namespace
} // namespace service_core
