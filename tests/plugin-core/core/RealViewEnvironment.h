#pragma once
// For test programs that the build lays out like a plug-in inside a bundle, with the helper beside it:
// an X server of the given kind, a private home for the views' caches, and the test's page where the
// bundle keeps it. Registered as a global test environment.

#include <plugin-core/core/PluginBundleDirectory.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

namespace brisel::test {

template <typename Display>
class RealViewEnvironment : public ::testing::Environment {
public:
    RealViewEnvironment(const char* page, std::string homePrefix) : page(page), homePrefix(std::move(homePrefix)) {}

    void SetUp() override {
        try {
            display = std::make_unique<Display>();
        } catch (const std::exception& e) {
            FAIL() << "no display for the real view: " << e.what();
        }
        setenv("DISPLAY", display->name().c_str(), 1);
        std::string pattern = "/tmp/" + homePrefix + "-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        home = pattern;
        for (const char* variable : { "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR" })
            setenv(variable, home.c_str(), 1);

        dist = getPluginBundleDirectory().getChildFile("Contents/dist");
        ASSERT_TRUE(dist.createDirectory());
        ASSERT_TRUE(dist.getChildFile("index.html").replaceWithText(page));
    }

    void TearDown() override {
        dist.deleteRecursively();
        if (!home.empty())
            std::filesystem::remove_all(home);
    }

private:
    const char* page;
    std::string homePrefix;
    // Ends with this object, after main has returned: JUCE keeps its connection to the display until it
    // shuts down, and a server that ends first makes Xlib end the process.
    std::unique_ptr<Display> display;
    std::filesystem::path home;
    juce::File dist;
};

} // namespace brisel::test
