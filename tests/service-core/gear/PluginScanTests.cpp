#include "service-core/gear/PluginScan.h"
#include "service-core/gear/PluginFinderLinux.h"

#include "../support/Async.h"
#include "../support/TempDir.h"

#include <gtest/gtest.h>

namespace service_core::gear {
namespace {

namespace fs = std::filesystem;

std::string plist(const std::string& identifier, const std::string& version) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
           "<key>CFBundleName</key><string>Synth</string><key>CFBundleIdentifier</key><string>" + identifier +
           "</string><key>CFBundleVersion</key><string>" + version + "</string></dict></plist>";
}

TEST(PluginScan, FindsBundlesAtAnyDepthButNeverInsideBundlesOrThroughLinks) {
    testing::TempDir dir;
    dir.write("a/Vendor/Synth.vst3/Contents/Info.plist", plist("com.x.synth", "2.0.0"));
    dir.write("a/Host.vst3/Contents/Inner.vst3/Contents/Info.plist", plist("com.x.inner", "1.0.0"));
    dir.write("a/Broken.vst3/Contents/nothing.txt", "no plist");
    dir.write("a/Nul.vst3/Contents/Info.plist", plist("com.x.nul", std::string("1.0\0", 4)));   // a third party's: unreadable
    fs::create_directories(dir.path() / "b");
    fs::create_directory_symlink(dir.path() / "a/Vendor/Synth.vst3", dir.path() / "b/Linked.vst3");
    BlockingPool pool { 2 };
    const auto finder = std::make_shared<PluginFinderLinux>(
        std::vector<fs::path> { dir.path() / "a", dir.path() / "b", dir.path() / "missing" });

    auto paths = testing::run_async(list_all_plugin_files(pool, finder));
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<fs::path> { dir.path() / "a/Broken.vst3", dir.path() / "a/Host.vst3",
                                              dir.path() / "a/Nul.vst3", dir.path() / "a/Vendor/Synth.vst3" }));

    const auto plugins = testing::run_async(get_all_installed_plugins(pool, finder));
    ASSERT_EQ(plugins.size(), 1u);   // Host.vst3, Broken.vst3 and Nul.vst3 have no readable record
    EXPECT_EQ(plugins[0].version, "2.0.0");
    EXPECT_TRUE(plugins[0].modified_time.has_value());
}

TEST(PluginScan, SelectsByFileNameAndMinimumVersionThenAddsCopiesByIdentifierOnce) {
    testing::TempDir dir;
    dir.write("found/Synth.vst3/Contents/Info.plist", plist("com.x.synth", "2.1.0"));
    BlockingPool pool { 2 };
    const auto finder = std::make_shared<PluginFinderLinux>(std::vector<fs::path> { dir.path() / "found" });
    const auto record = [](const std::string& path, const std::string& version) {
        return InstalledPlugin { "Synth", version, path, std::nullopt };
    };
    const std::vector<InstalledPlugin> installed {
        record("/x/Synth.vst3", "2.0.0"), record("/y/Synth.vst3", "1.9.9"), record("/z/Synth.vst3", "2.1"),
        record("/w/Other.vst3", "3.0.0"), record((dir.path() / "found//Synth.vst3/").string(), "2.1.0"),
    };
    PlatformInstallDetails detail { "Synth.vst3", std::nullopt, "com.x.synth", "2.0.0" };
    const auto selected = testing::run_async(find_installed_plugin(pool, detail, installed, finder));
    std::vector<std::string> paths;
    for (const auto& plugin : selected)
        paths.push_back(plugin.path.string());
    EXPECT_EQ(paths, (std::vector<std::string> { "/x/Synth.vst3", (dir.path() / "found//Synth.vst3/").string() }));

    detail.min_version = "2.0";   // reads as 0.0.0: no bound
    detail.bundle_identifier.reset();
    EXPECT_EQ(testing::run_async(find_installed_plugin(pool, detail, installed, finder)).size(), 4u);
    detail.filename.reset();
    EXPECT_TRUE(testing::run_async(find_installed_plugin(pool, detail, installed, finder)).empty());
}

} // namespace
} // namespace service_core::gear
