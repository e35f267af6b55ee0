#pragma once
// Login tokens for tests. Each holds a marker that never appears anywhere else, so that after the whole
// suite a check can tell that no token text reached a log file (the check searches for the marker).
// Tests that handle tokens log into the checked folder (BRISEL_TEST_LOG_DIR).

#include <string>

namespace brisel::test {

inline std::string testToken(const std::string& accessToken = "at") {
    return R"({"access_token":")" + accessToken + "-" BRISEL_TEST_TOKEN_MARKER R"(","refresh_token":"rt-)" BRISEL_TEST_TOKEN_MARKER R"("})";
}

} // namespace brisel::test
