#include <choc/value/Json.h>

#include <gtest/gtest.h>

namespace {

std::string nested(int depth, std::string_view inside = "") {
    return std::string(static_cast<size_t>(depth), '[') + std::string(inside) + std::string(static_cast<size_t>(depth), ']');
}

TEST(Json, NestingBeyondTheLimitIsAParseErrorNotACrash) {
    EXPECT_NO_THROW(choc::json::parse(nested(choc::json::maxNestingDepth)));
    EXPECT_THROW(choc::json::parse(nested(choc::json::maxNestingDepth + 1)), choc::json::ParseError);
    EXPECT_THROW(choc::json::parse(nested(200000)), choc::json::ParseError);
    // Brackets inside strings are text.
    const std::string text = "\"" + std::string(5000, '[') + "\\\"{\"";
    EXPECT_EQ(choc::json::parse(nested(10, text))[size_t { 0 }].size(), 1u);
}

} // namespace
