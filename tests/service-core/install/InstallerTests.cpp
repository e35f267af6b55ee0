#include "service-core/install/Installer.h"

#include "../support/Async.h"
#include "../support/FakeTools.h"
#include "../support/TempDir.h"
#include "../support/TestArchive.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace service_core::install {
namespace {

namespace fs = std::filesystem;
using testing::EntrySpec;

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string plist(const std::string& version) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
           "<key>CFBundleName</key><string>Pellix</string><key>CFBundleVersion</key><string>" +
           version + "</string></dict></plist>";
}

class Installing : public ::testing::Test {
protected:
    testing::TempDir dir;
    fs::path plugins = dir.path() / "home" / ".vst3";
    BlockingPool pool { 2 };
};

TEST_F(Installing, ABundleReplacesTheInstalledOneAndLeavesNoTemporaryCopy) {
    dir.write("home/.vst3/Pellix.vst3/Contents/Info.plist", plist("0.4.0"));
    dir.write("home/.vst3/Pellix.vst3/Contents/old-only.txt", "old");
    const auto bundle = dir.write("new/Pellix.vst3/Contents/Info.plist", plist("0.5.0")).parent_path().parent_path();
    dir.write("new/Pellix.vst3/Contents/x86_64-linux/Pellix.so", "binary");

    ASSERT_TRUE(install_bundle(bundle, plugins).has_value());
    EXPECT_EQ(read_text(plugins / "Pellix.vst3/Contents/Info.plist"), plist("0.5.0"));
    EXPECT_TRUE(fs::exists(plugins / "Pellix.vst3/Contents/x86_64-linux/Pellix.so"));
    EXPECT_FALSE(fs::exists(plugins / "Pellix.vst3/Contents/old-only.txt"));
    EXPECT_EQ(std::distance(fs::directory_iterator(plugins), fs::directory_iterator()), 1);
}

TEST_F(Installing, AnArchiveInstallsEveryBundleItHoldsAndNothingElse) {
    const auto archive = testing::write_archive(dir.path() / "Pellix-0.5.0.TAR.GZ", false, {
        { "Brisel/Pellix.vst3/Contents/Info.plist", AE_IFREG, 0644, plist("0.5.0") },
        { "Brisel/Pellix Listener.vst3/Contents/Info.plist", AE_IFREG, 0644, plist("0.5.0") },
        { "Brisel/README.txt", AE_IFREG, 0644, "read me" },
    });
    const auto result = testing::run_async(install_file(pool, archive, { plugins, "TEAM" }));
    ASSERT_TRUE(result.has_value()) << result.error().chain();
    EXPECT_EQ(read_text(plugins / "Pellix.vst3/Contents/Info.plist"), plist("0.5.0"));
    EXPECT_TRUE(fs::exists(plugins / "Pellix Listener.vst3/Contents/Info.plist"));
    EXPECT_FALSE(fs::exists(plugins / "README.txt"));

    const auto empty = testing::write_archive(dir.path() / "empty.zip", true, { { "README.txt", AE_IFREG, 0644, "x" } });
    const auto nothing = testing::run_async(install_file(pool, empty, { plugins, "TEAM" }));
    ASSERT_FALSE(nothing.has_value());
    EXPECT_EQ(nothing.error().message.rfind("Could not find any .vst3 bundles in the installer", 0), 0u);
}

TEST_F(Installing, MacInstallerKindsAndOtherFilesAreRefusedOnLinux) {
    struct Case { const char* name; const char* message; };
    const Case cases[] = {
        { "Pellix.DMG", "Unsupported file extension: dmg" },
        { "Pellix.pkg", "Unsupported file extension: pkg" },
        { "Pellix.app", "Unsupported file extension: app" },
        { "Pellix", "Unsupported file extension: " },
        { ".tar", "Unsupported file extension: " },
        { "Pellix.exe", "Unsupported file extension: exe" },
    };
    for (const auto& c : cases) {
        const auto file = dir.write(c.name, "not an installer");
        const auto result = testing::run_async(install_file(pool, file, { plugins, "TEAM" }));
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().message, c.message) << c.name;
    }
    EXPECT_FALSE(fs::exists(plugins));
}

// The macOS branch, with its tools stood in by scripts that record their arguments.
class MacInstalling : public Installing {
protected:
    void SetUp() override {
        fs::create_directories(volume);
        tools.add("hdiutil", "echo \"$@\" >> '" + (dir.path() / "hdiutil.log").string() +
                                 "'\nif [ \"$1\" = attach ]; then printf '/dev/disk4\\tApple_HFS\\t" + volume.string() +
                                 "\\n'; fi");
        tools.add("ditto", "echo \"$@\" >> '" + (dir.path() / "ditto.log").string() + "'");
        tools.add("open", "echo \"$@\" >> '" + (dir.path() / "open.log").string() + "'");
        tools.add("codesign", "exit 0");
        tools.add("pkgutil", "echo 'Developer ID Installer: Brisel (TEAM)'");
    }

    std::string log_of(const char* tool) { return read_text(dir.path() / (std::string(tool) + ".log")); }

    testing::FakeTools tools;
    fs::path volume = dir.path() / "Volumes" / "Pellix";
};

TEST_F(MacInstalling, ADiskImageCopiesItsApplicationsToTheLinkedFolderAndIsDetached) {
    fs::create_directories(volume / "Pellix.app");
    fs::create_directories(volume / "Other.APP");   // no case folding inside the image
    fs::create_symlink("/Custom/Apps", volume / "Applications");
    const auto result = testing::run_async(install_dmg(pool, "/tmp/Pellix.dmg", "TEAM"));
    ASSERT_TRUE(result.has_value()) << result.error().chain();
    EXPECT_EQ(log_of("ditto"), (volume / "Pellix.app").string() + " /Custom/Apps/Pellix.app\n");
    pool.join();   // the detach is reaped on the pool
    EXPECT_EQ(log_of("hdiutil"), "attach -noverify /tmp/Pellix.dmg\ndetach -force " + volume.string() + "\n");
}

TEST_F(MacInstalling, APackageInsideTheImageIsOpenedAndWaitedFor) {
    fs::create_directories(volume / "Pellix.app");
    dir.write("Volumes/Pellix/Pellix.pkg", "pkg");
    ASSERT_TRUE(testing::run_async(install_dmg(pool, "/tmp/Pellix.dmg", "TEAM")).has_value());
    EXPECT_EQ(log_of("open"), (volume / "Pellix.pkg").string() + " -W\n");
    EXPECT_EQ(log_of("ditto"), "");
}

TEST_F(MacInstalling, FailuresNameTheToolAndCopyNothingUnchecked) {
    tools.add("codesign", "exit 3");
    fs::create_directories(volume / "Pellix.app");
    const auto unsigned_app = testing::run_async(install_dmg(pool, "/tmp/Pellix.dmg", "TEAM"));
    ASSERT_FALSE(unsigned_app.has_value());
    EXPECT_EQ(unsigned_app.error().message, "The application " + (volume / "Pellix.app").string() +
                                                " is not signed by the accepted signer");
    EXPECT_EQ(log_of("ditto"), "");

    const auto other_team = testing::run_async(install_pkg(pool, "/tmp/Pellix.pkg", true, "OTHER"));
    ASSERT_FALSE(other_team.has_value());
    EXPECT_EQ(log_of("open"), "");

    // No accepted signer set: nothing passes, even what the tools would accept for an empty team.
    tools.add("codesign", "exit 0");
    tools.add("pkgutil", "echo 'Developer ID Installer: Brisel ()'");
    for (const auto& unset : { testing::run_async(install_dmg(pool, "/tmp/Pellix.dmg", "")),
                               testing::run_async(install_pkg(pool, "/tmp/Pellix.pkg", true, "")) }) {
        ASSERT_FALSE(unset.has_value());
        EXPECT_EQ(unset.error().message.rfind("No accepted installer signer is set, so ", 0), 0u) << unset.error().message;
    }
    EXPECT_EQ(log_of("ditto"), "");
    EXPECT_EQ(log_of("open"), "");

    tools.add("hdiutil", "exit 1");
    const auto attach = testing::run_async(install_dmg(pool, "/tmp/Pellix.dmg", "TEAM"));
    ASSERT_FALSE(attach.has_value());
    EXPECT_EQ(attach.error().message, "hdiutil attach command failed with exit code: 1");
}

} // namespace
} // namespace service_core::install
