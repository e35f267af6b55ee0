#include "service-core/gear/SemVer.h"

#include <gtest/gtest.h>

namespace service_core::gear {
namespace {

TEST(SemVer, LenientReadingTakesTheFirstThreeNumbers) {
    struct Case { const char* text; const char* version; };
    const Case cases[] = {
        { "1.2.3", "1.2.3" }, { "1.2.3.4", "1.2.3" }, { "1.2", "0.0.0" }, { "", "0.0.0" }, { "x", "0.0.0" },
        { "1.2.3-beta", "1.2.0" }, { "x1.2.3", "0.2.3" }, { "+1.2.3", "1.2.3" }, { "1..3", "1.0.3" },
        { "-1.2.3", "0.2.3" }, { "+.2.3", "0.2.3" }, { " 1.2.3", "0.2.3" },
        { "18446744073709551615.0.1", "18446744073709551615.0.1" }, { "18446744073709551616.2.3", "0.2.3" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SemVer::parse_lenient(c.text).to_string(), c.version) << c.text;
}

TEST(SemVer, StrictParseFollowsSemanticVersioning) {
    struct Case { const char* text; bool valid; };
    const Case cases[] = {
        { "0.4.0", true },  { "1.0.0-beta.1+exp.sha.5114f85", true }, { "1.0.0+001", true }, { "1.0", false },
        { "v1.0.0", false }, { "01.0.0", false }, { "1.0.0-01", false }, { "1.0.0-", false }, { "1.0.0+", false },
        { " 1.0.0", false }, { "1.0.0-a..b", false }, { "", false }, { "18446744073709551616.0.0", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SemVer::parse(c.text).has_value(), c.valid) << c.text;
    EXPECT_EQ(SemVer::parse("1.0.0-rc.1+build.7")->to_string(), "1.0.0-rc.1+build.7");
}

TEST(SemVer, OrdersByNumbersThenPreReleaseThenBuild) {
    const char* ascending[] = {
        "0.4.0-alpha", "0.4.0-alpha.1", "0.4.0-alpha.beta", "0.4.0-beta", "0.4.0-beta.2", "0.4.0-beta.11",
        "0.4.0-rc.1", "0.4.0", "0.4.0+1", "0.4.0+01", "0.4.0+2", "0.4.0+2.a", "0.4.0+a", "0.4.1", "0.10.0", "1.0.0",
    };
    for (size_t i = 0; i + 1 < std::size(ascending); ++i)
        EXPECT_LT(*SemVer::parse(ascending[i]), *SemVer::parse(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(*SemVer::parse("1.2.3"), SemVer::parse_lenient("1.2.3.4"));
}

} // namespace
} // namespace service_core::gear
