#pragma once
// What the real-view tests of one process share, as a global test environment: a private display, a
// folder for the views' data (their XDG folders too), and stand-ins of the test's own for programs the
// helper starts, found first on PATH.

#include "XvfbDisplay.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace brisel::test {

class PrivateViewEnvironment : public ::testing::Environment {
public:
    // Each program's shell script, made from the folder's path.
    using Programs = std::map<std::string, std::function<std::string(const std::filesystem::path& folder)>>;

    explicit PrivateViewEnvironment(Programs programs) : programs(std::move(programs)) {}

    static inline std::filesystem::path folder;

    void SetUp() override {
        try {
            display = std::make_unique<XvfbDisplay>();
        } catch (const std::exception& e) {
            FAIL() << "no display for the web view tests: " << e.what();
        }
        setenv("DISPLAY", display->name().c_str(), 1);
        char pattern[] = "/tmp/brisel-webview-tests-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        for (const char* variable : { "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME" })
            setenv(variable, folder.c_str(), 1);
        for (const auto& [name, script] : programs) {
            const auto program = folder / name;
            std::ofstream(program) << "#!/bin/sh\n" << script(folder);
            std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        }
        setenv("PATH", (folder.string() + ":" + std::getenv("PATH")).c_str(), 1);
    }

    void TearDown() override {
        display.reset();
        if (!folder.empty())
            std::filesystem::remove_all(folder);
    }

private:
    Programs programs;
    std::unique_ptr<XvfbDisplay> display;
};

} // namespace brisel::test
