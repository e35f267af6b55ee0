#include "service-core/install/BundleInstall.h"
#include "service-core/install/Installer.h"

#include "../support/Async.h"
#include "../support/FakeTools.h"
#include "../support/TempDir.h"
#include "../support/TestArchive.h"
#include "../support/TestBundle.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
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

const std::vector<AcceptedBundle> accepted { { "Pellix.vst3", "com.brisel.pellix", "0.5.0" },
                                             { "Pellix Listener.vst3", "com.brisel.pellix-listener", std::nullopt } };

std::vector<EntrySpec> concat(std::vector<std::vector<EntrySpec>> parts) {
    std::vector<EntrySpec> all;
    for (auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::vector<EntrySpec> instrument(const std::string& version = "0.5.0", const std::string& folder = "") {
    return testing::bundle_entries("Pellix", "com.brisel.pellix", version, folder);
}
std::vector<EntrySpec> listener(const std::string& version = "0.7.1", const std::string& folder = "") {
    return testing::bundle_entries("Pellix Listener", "com.brisel.pellix-listener", version, folder);
}

// Every name in the folder, sorted: what the user would see there.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().native());
    std::sort(names.begin(), names.end());
    return names;
}

fs::perms mode_of(const fs::path& path) { return fs::symlink_status(path).permissions(); }

class Installing : public ::testing::Test {
protected:
    void SetUp() override {
        // The bundles installed before the update, and what they hold.
        dir.write("home/.vst3/Pellix.vst3/Contents/Info.plist", testing::info_plist("com.brisel.pellix", "0.4.0"));
        dir.write("home/.vst3/Pellix.vst3/Contents/old-only.txt", "old");
        dir.write("home/.vst3/Pellix Listener.vst3/Contents/Info.plist",
                  testing::info_plist("com.brisel.pellix-listener", "0.7.0"));
    }

    Expected<void> install(const std::string& name, const std::vector<EntrySpec>& entries) {
        const auto archive = testing::write_archive(dir.path() / name, name.ends_with(".zip"), entries);
        return testing::run_async(install_file(pool, archive, { plugins, "TEAM", accepted, {} }));
    }
    // True while both installed bundles are the ones from before the update.
    bool old_versions_in_place() const {
        return read_text(plugins / "Pellix.vst3/Contents/Info.plist") == testing::info_plist("com.brisel.pellix", "0.4.0") &&
               fs::exists(plugins / "Pellix.vst3/Contents/old-only.txt") &&
               read_text(plugins / "Pellix Listener.vst3/Contents/Info.plist") ==
                   testing::info_plist("com.brisel.pellix-listener", "0.7.0") &&
               listing(plugins) == std::vector<std::string> { "Pellix Listener.vst3", "Pellix.vst3" };
    }

    testing::TempDir dir;
    fs::path plugins = dir.path() / "home" / ".vst3";
    BlockingPool pool { 2 };
};

TEST_F(Installing, AnArchiveReplacesEveryBundleItHoldsAndLeavesNothingElse) {
    for (const char* name : { "Pellix-0.5.0.TAR.GZ", "Pellix-0.5.0.zip" }) {
        const auto result = install(name, concat({ instrument("0.5.0", "Brisel/"), listener("0.7.1", "Brisel/"),
                                                   { { "Brisel/README.txt", AE_IFREG, 0644, "read me" } } }));
        ASSERT_TRUE(result.has_value()) << name << ": " << result.error().chain();
        EXPECT_EQ(read_text(plugins / "Pellix.vst3/Contents/Info.plist"), testing::info_plist("com.brisel.pellix", "0.5.0"));
        EXPECT_EQ(read_text(plugins / "Pellix.vst3/Contents/x86_64-linux/Pellix.so"), testing::elf_shared_object());
        EXPECT_FALSE(fs::exists(plugins / "Pellix.vst3/Contents/old-only.txt"));
        EXPECT_EQ(read_text(plugins / "Pellix Listener.vst3/Contents/Info.plist"),
                  testing::info_plist("com.brisel.pellix-listener", "0.7.1", "Pellix Listener"));
        EXPECT_EQ(listing(plugins), (std::vector<std::string> { "Pellix Listener.vst3", "Pellix.vst3" }));
    }
    const auto nothing = install("empty.zip", { { "README.txt", AE_IFREG, 0644, "x" } });
    ASSERT_FALSE(nothing.has_value());
    EXPECT_EQ(nothing.error().message.rfind("Could not find any .vst3 bundles in the installer", 0), 0u);
}

TEST_F(Installing, AForeignOrIncompleteBundleInstallsNothingAndSaysWhy) {
    const std::string so = testing::elf_shared_object(8192);
    std::string not_shared = so;
    not_shared[offsetof(Elf64_Ehdr, e_type)] = ET_EXEC;
    std::string arm = so;
    arm[offsetof(Elf64_Ehdr, e_machine)] = static_cast<char>(EM_AARCH64);
    struct Case { const char* what; std::vector<EntrySpec> pellix; const char* reason; };
    const Case cases[] = {
        { "another bundle", concat({ instrument(), testing::bundle_entries("Other", "com.other", "1.0.0") }),
          "the bundle \"Other.vst3\" is not one this installer installs" },
        { "another bundle by case", testing::bundle_entries("pellix", "com.brisel.pellix", "0.5.0"),
          "the bundle \"pellix.vst3\" is not one this installer installs" },
        { "the bundle twice", concat({ instrument("0.5.0", "a/"), instrument("0.5.0", "b/") }),
          "it holds the bundle \"Pellix.vst3\" twice" },
        { "no shared object", { instrument()[0] }, "the bundle \"Pellix.vst3\" is not whole: "
                                                    "Contents/x86_64-linux/Pellix.so: it is missing" },
        { "a truncated shared object",
          testing::bundle_entries("Pellix", "com.brisel.pellix", "0.5.0", "", so.substr(0, so.size() - 1)),
          "Contents/x86_64-linux/Pellix.so: it is cut short: its section headers lie past its end" },
        { "a shared object cut inside its segment",
          testing::bundle_entries("Pellix", "com.brisel.pellix", "0.5.0", "", so.substr(0, 300)),
          "Contents/x86_64-linux/Pellix.so: it is cut short" },
        { "a text as shared object", testing::bundle_entries("Pellix", "com.brisel.pellix", "0.5.0", "", "#!/bin/sh\n"),
          "Contents/x86_64-linux/Pellix.so: it is not an ELF file" },
        { "an executable as shared object", testing::bundle_entries("Pellix", "com.brisel.pellix", "0.5.0", "", not_shared),
          "Contents/x86_64-linux/Pellix.so: it is not a shared object" },
        { "another machine's shared object", testing::bundle_entries("Pellix", "com.brisel.pellix", "0.5.0", "", arm),
          "Contents/x86_64-linux/Pellix.so: it is not built for x86-64" },
        { "another bundle identifier", testing::bundle_entries("Pellix", "com.brisel.pellix-listener", "0.5.0"),
          "the bundle \"Pellix.vst3\" does not name the bundle identifier com.brisel.pellix in its Info.plist" },
        { "another version", instrument("0.5.1"), "the bundle \"Pellix.vst3\" carries version 0.5.1, not the announced 0.5.0" },
        { "no Info.plist", { instrument()[1] }, "the bundle \"Pellix.vst3\" has no readable Contents/Info.plist" },
    };
    int index = 0;
    for (const auto& c : cases) {
        // A whole listener beside the broken bundle is not installed either.
        const std::string name = "broken" + std::to_string(index++) + ".tar.gz";
        const auto result = install(name, concat({ listener(), c.pellix }));
        ASSERT_FALSE(result.has_value()) << c.what;
        EXPECT_EQ(result.error().message.rfind("Refusing the installer " + (dir.path() / name).string() + ": ", 0), 0u)
            << c.what << ": " << result.error().message;
        EXPECT_NE(result.error().message.find(c.reason), std::string::npos) << c.what << ": " << result.error().message;
        EXPECT_TRUE(old_versions_in_place()) << c.what;
    }
}

TEST_F(Installing, InstalledModesAreCappedAndFollowTheFileCreationMask) {
    auto entries = concat({ instrument(), listener() });
    entries[0].perm = 0666;   // Info.plist
    entries[1].perm = 0777;   // the shared object
    entries.push_back({ "Pellix.vst3/Contents/Resources/", AE_IFDIR, 0777 });
    entries.push_back({ "Pellix.vst3/Contents/Resources/helper", AE_IFREG, 0700, "#!/bin/sh\n" });
    entries.push_back({ "Pellix.vst3/Contents/Resources/notes.txt", AE_IFREG, 0600, "notes" });
    struct Case { mode_t mask; unsigned folder; unsigned executable; unsigned file; };
    const Case cases[] = { { 0, 0755, 0755, 0644 }, { 022, 0755, 0755, 0644 }, { 077, 0700, 0700, 0600 }, { 027, 0750, 0750, 0640 } };
    for (const auto& c : cases) {
        const mode_t saved = ::umask(c.mask);
        const auto result = install("modes.tar.gz", entries);
        ::umask(saved);
        ASSERT_TRUE(result.has_value()) << result.error().chain();
        const fs::path bundle = plugins / "Pellix.vst3";
        const auto expect = [&](const fs::path& path, unsigned mode) {
            EXPECT_EQ(static_cast<unsigned>(mode_of(path)), mode) << path << " under umask " << std::oct << c.mask;
        };
        expect(bundle, c.folder);
        expect(bundle / "Contents", c.folder);
        expect(bundle / "Contents/Resources", c.folder);
        expect(bundle / "Contents/Info.plist", c.file);
        expect(bundle / "Contents/Resources/notes.txt", c.file);
        expect(bundle / "Contents/x86_64-linux/Pellix.so", c.executable);
        expect(bundle / "Contents/Resources/helper", c.executable);
    }
}

TEST_F(Installing, BundlesGoInAllOrNoneAndALinkOrSpecialFileIsNeverCopied) {
    const auto make = [this](const std::string& name) {
        dir.write("new/" + name + "/Contents/Info.plist", "<plist/>");
        return dir.path() / "new" / name;
    };
    const auto pellix = make("Pellix.vst3");
    const auto listener_bundle = make("Pellix Listener.vst3");
    const auto copy_failing = [&](auto spoil, const char* what) {
        spoil();
        const auto result = install_bundles({ listener_bundle, pellix }, plugins);
        ASSERT_FALSE(result.has_value()) << what;
        EXPECT_TRUE(old_versions_in_place()) << what << ": " << result.error().chain();
    };
    copy_failing([&] { fs::create_symlink("/etc/passwd", pellix / "Contents/passwd"); }, "a link");
    fs::remove(pellix / "Contents/passwd");
    copy_failing([&] { ASSERT_EQ(::mkfifo((pellix / "Contents/fifo").c_str(), 0644), 0); }, "a FIFO");
    fs::remove(pellix / "Contents/fifo");
    if (::geteuid() != 0)
        copy_failing([&] { fs::permissions(pellix / "Contents/Info.plist", fs::perms::none); }, "an unreadable file");
    fs::permissions(pellix / "Contents/Info.plist", fs::perms::owner_read | fs::perms::owner_write);

    ASSERT_TRUE(install_bundles({ listener_bundle, pellix }, plugins).has_value());
    EXPECT_EQ(read_text(plugins / "Pellix.vst3/Contents/Info.plist"), "<plist/>");
    EXPECT_EQ(read_text(plugins / "Pellix Listener.vst3/Contents/Info.plist"), "<plist/>");
    EXPECT_EQ(listing(plugins), (std::vector<std::string> { "Pellix Listener.vst3", "Pellix.vst3" }));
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
        const auto result = testing::run_async(install_file(pool, file, { plugins, "TEAM", accepted, {} }));
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().message, c.message) << c.name;
    }
    EXPECT_TRUE(old_versions_in_place());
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
