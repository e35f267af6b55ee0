// Linked into test programs that handle login tokens: the plug-in's log of this process goes into a
// folder of its own under BRISEL_TEST_LOG_DIR, which a check searches for token texts after the suite.
// Registered before main, set up before the first test, so it is the process's first log folder.

#include <plugin-core/core/Log.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace {

struct CheckedLogFolder : ::testing::Environment {
    void SetUp() override { brisel::Log::initialize(std::string(BRISEL_TEST_LOG_DIR) + "/" + std::to_string(getpid())); }
};

[[maybe_unused]] const auto* registered = ::testing::AddGlobalTestEnvironment(new CheckedLogFolder);

} // namespace
