#include "service-core/install/DiskImage.h"

#include "../support/Async.h"
#include "../support/FakeTools.h"
#include "../support/LogCapture.h"
#include "../support/TestArchive.h"
#include "../support/TestBundle.h"

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

namespace service_core::install {
namespace {

namespace fs = std::filesystem;

TEST(HdiutilOutput, ChoosesTheFirstLineWithThreeFieldsAndAMountPoint) {
    struct Case { std::string output; const char* device; const char* hint; const char* mount; };
    const Case cases[] = {
        { "/dev/disk4          \tGUID_partition_scheme          \t\n"
          "/dev/disk4s1        \tApple_HFS                      \t/Volumes/Pellix\n",
          "/dev/disk4s1        ", "Apple_HFS                      ", "/Volumes/Pellix" },
        { "/dev/disk4\tGUID\t   \n/dev/disk4s1\tApple_HFS\t/Volumes/My Image  \r\n", "/dev/disk4s1", "Apple_HFS", "/Volumes/My Image" },
        { "/dev/a\tx\t/Volumes/Four\textra\n/dev/b\ty\t/Volumes/Three", "/dev/b", "y", "/Volumes/Three" },
        { "/dev/a\tx\t/Volumes/First\r\n/dev/b\ty\t/Volumes/Second\r\n", "/dev/a", "x", "/Volumes/First" },
        { "no tabs at all\n", nullptr, nullptr, nullptr },
        { "", nullptr, nullptr, nullptr },
    };
    for (const auto& c : cases) {
        const auto info = DiskImage::mount_info_from_hdiutil_output(c.output);
        if (!c.device) {
            ASSERT_FALSE(info.has_value()) << c.output;
            EXPECT_EQ(info.error().message, "Unable to find mounted partition info in hdiutil output");
            continue;
        }
        ASSERT_TRUE(info.has_value()) << c.output;
        EXPECT_EQ(info->device, c.device);
        EXPECT_EQ(info->content_hint, c.hint);
        EXPECT_EQ(info->mount_point, c.mount);
    }
}

TEST(AttachedImage, ReleaseStartsTheForcedDetachAndReapsIt) {
    const testing::FakeTools tools;
    const auto record = tools.folder() / "detach-arguments";
    tools.add("hdiutil", "sleep 0.2; echo \"$@\" > '" + record.string() + "'; exit 1");
    {
        BlockingPool reaper(1);
        {
            const auto image = DiskImage::attached("/tmp/Pellix.dmg", { "/dev/disk4s1 ", "Apple_HFS ", "/Volumes/Gone Now" }, reaper);
            EXPECT_EQ(image.mount_point(), "/Volumes/Gone Now");
        }
        EXPECT_FALSE(fs::exists(record));   // release did not wait for the detach
        reaper.join();
    }
    std::ifstream recorded(record);
    std::string arguments;
    std::getline(recorded, arguments);
    EXPECT_EQ(arguments, "detach -force /Volumes/Gone Now");
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);   // no zombie left
}

TEST(AttachedImage, AFailedDetachStartIsLogged) {
    const testing::FakeTools tools;
    tools.hide_system_tools();
    const testing::LogCapture log;
    BlockingPool reaper(1);
    { const auto image = DiskImage::attached("/tmp/Pellix.dmg", { "d", "h", "/Volumes/P" }, reaper); }
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "ERROR service_core::install: Failed to unmount disk image at /tmp/Pellix.dmg: "
                        "No such file or directory (os error 2)");
}

using testing::EntrySpec;
using testing::write_archive;

class UnpackedImage : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* saved = std::getenv("TMPDIR"))
            saved_tmpdir = saved;
        ::setenv("TMPDIR", (dir.path() / "tmp").c_str(), 1);
        fs::create_directories(dir.path() / "tmp");
    }
    void TearDown() override {
        if (saved_tmpdir)
            ::setenv("TMPDIR", saved_tmpdir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    Expected<DiskImage> unpack(const fs::path& archive) {
        return testing::run_async(DiskImage::unpack(pool, archive.string()));
    }
    bool temporary_folder_is_empty() const { return fs::is_empty(dir.path() / "tmp"); }

    testing::TempDir dir;
    BlockingPool pool { 1 };
    std::optional<std::string> saved_tmpdir;
};

TEST_F(UnpackedImage, UnpacksIntoAPrivateFolderThatReleaseRemoves) {
    for (const bool zip : { false, true }) {
        const auto archive = write_archive(dir.path() / (zip ? "Pellix.zip" : "Pellix.tar.gz"), zip, {
            { "./", AE_IFDIR, 0755 }, { "Pellix.vst3/", AE_IFDIR, 0755 },
            { "Pellix.vst3/Contents/Info.plist", AE_IFREG, 0644, "<plist/>" },
            { "./install.sh", AE_IFREG, 0755, "#!/bin/sh\n" } });
        std::string mount_point;
        {
            auto image = unpack(archive);
            ASSERT_TRUE(image.has_value()) << image.error().message;
            mount_point = image->mount_point();
            EXPECT_EQ(image->image_path(), archive.string());
            EXPECT_EQ(fs::status(mount_point).permissions() & fs::perms::all, fs::perms::owner_all);
            std::ifstream plist(fs::path(mount_point) / "Pellix.vst3/Contents/Info.plist");
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(plist), {}), "<plist/>");
            EXPECT_NE(fs::status(fs::path(mount_point) / "install.sh").permissions() & fs::perms::owner_exec, fs::perms::none);
        }
        EXPECT_FALSE(fs::exists(mount_point));
    }
}

TEST_F(UnpackedImage, RefusesHostileEntriesAndLeavesNothingBehind) {
    struct Case { EntrySpec entry; const char* reason; };
    const Case cases[] = {
        { { "../escape", AE_IFREG, 0644, "x" }, "its path leaves the image folder" },
        { { "a/../../escape", AE_IFREG, 0644, "x" }, "its path leaves the image folder" },
        { { "/etc/escape", AE_IFREG, 0644, "x" }, "its path is absolute" },
        { { "link", AE_IFLNK, 0777, "", "/etc/passwd" }, "it is a link" },
        { { "hard", 0, 0644, "", "Pellix.txt" }, "it is a link" },
        { { "device", AE_IFCHR, 0644 }, "it is a device or another special file" },
        { { "fifo", AE_IFIFO, 0644 }, "it is a device or another special file" },
        { { "setuid", AE_IFREG, 04755, "x" }, "it is a setuid or setgid file" },
        { { "setgid", AE_IFREG, 02755, "x" }, "it is a setuid or setgid file" },
    };
    int index = 0;
    for (const auto& c : cases) {
        const auto archive = write_archive(dir.path() / ("hostile" + std::to_string(index++) + ".tar.gz"), false,
                                           { { "Pellix.txt", AE_IFREG, 0644, "fine" }, c.entry });
        const auto image = unpack(archive);
        ASSERT_FALSE(image.has_value()) << c.entry.path;
        EXPECT_EQ(image.error().message,
                  "Refusing entry \"" + c.entry.path + "\" of installer archive " + archive.string() + ": " + c.reason);
        EXPECT_TRUE(temporary_folder_is_empty()) << c.entry.path;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "escape"));
}

TEST_F(UnpackedImage, AFileThatIsNoArchiveOrIsCutShortFailsWithLibarchivesReason) {
    const auto whole = write_archive(dir.path() / "whole.tar.gz", false,
                                     { { "Pellix.vst3/Contents/Info.plist", AE_IFREG, 0644, testing::elf_shared_object(300000) },
                                       { "Pellix.vst3/Contents/other", AE_IFREG, 0644, "o" } });
    std::ifstream in(whole, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    std::string corrupt = bytes;
    corrupt[12] ^= 0x55;   // inside the first deflate block
    struct Case { const char* name; std::string bytes; const char* message; const char* reason; };
    const Case cases[] = {
        { "none.tar.gz", "not an archive at all", "Unable to read installer archive ", "Unrecognized archive format" },
        { "cut.tar.gz", bytes.substr(0, bytes.size() / 2), "Unable to ", "truncated" },
        { "corrupt.tar.gz", corrupt, "Unable to ", "" },
    };
    for (const auto& c : cases) {
        const auto file = dir.write(c.name, c.bytes);
        const auto image = unpack(file);
        ASSERT_FALSE(image.has_value()) << c.name;
        EXPECT_EQ(image.error().message.rfind(c.message, 0), 0u) << image.error().message;
        EXPECT_NE(image.error().message.find(file.string()), std::string::npos) << image.error().message;
        // The library's own reason comes with it.
        ASSERT_TRUE(image.error().cause) << c.name;
        EXPECT_FALSE(image.error().cause->message.empty());
        EXPECT_NE(image.error().cause->message.find(c.reason), std::string::npos) << image.error().chain();
        EXPECT_TRUE(temporary_folder_is_empty()) << c.name;
        EXPECT_TRUE(fs::exists(file));
    }
}

TEST_F(UnpackedImage, AnArchivePastItsLimitsStopsTheUnpackAndLeavesNothingBehind) {
    const UnpackLimits limits { 10000, 4 };
    struct Case { const char* what; std::vector<EntrySpec> entries; const char* reason; };
    const Case cases[] = {
        { "one entry too many", { { "a/", AE_IFDIR, 0755 }, { "a/1", AE_IFREG, 0644, "1" }, { "a/2", AE_IFREG, 0644, "2" },
                                  { "a/3", AE_IFREG, 0644, "3" }, { "a/4", AE_IFREG, 0644, "4" } },
          "holds more than 4 entries" },
        { "one file past the size", { { "big", AE_IFREG, 0644, std::string(10001, 'b') } }, "unpacks to more than 10000 bytes" },
        { "files past the size together", { { "a", AE_IFREG, 0644, std::string(6000, 'a') },
                                             { "b", AE_IFREG, 0644, std::string(4001, 'b') } },
          "unpacks to more than 10000 bytes" },
    };
    for (const bool zip : { false, true }) {
        for (const auto& c : cases) {
            const auto archive = write_archive(dir.path() / (zip ? "bomb.zip" : "bomb.tar.gz"), zip, c.entries);
            const auto image = testing::run_async(DiskImage::unpack(pool, archive.string(), limits));
            ASSERT_FALSE(image.has_value()) << c.what;
            EXPECT_EQ(image.error().message, "Installer archive " + archive.string() + " " + c.reason) << c.what;
            EXPECT_TRUE(temporary_folder_is_empty()) << c.what;
        }
        // Right at both limits is allowed.
        const auto archive = write_archive(dir.path() / (zip ? "full.zip" : "full.tar.gz"), zip, {
            { "a/", AE_IFDIR, 0755 }, { "a/1", AE_IFREG, 0644, std::string(5000, '1') },
            { "a/2", AE_IFREG, 0644, std::string(4999, '2') }, { "a/3", AE_IFREG, 0644, "3" } });
        const auto image = testing::run_async(DiskImage::unpack(pool, archive.string(), limits));
        ASSERT_TRUE(image.has_value()) << image.error().chain();
    }
}

TEST_F(UnpackedImage, ABombIsRefusedBeforeItIsWritten) {
    // 64 MiB of zeros pack into a small download.
    const auto archive = write_archive(dir.path() / "bomb.tar.gz", false, { { "zeros", AE_IFREG, 0644, std::string(64 << 20, '\0') } });
    ASSERT_LT(fs::file_size(archive), 1u << 20);
    const auto image = testing::run_async(DiskImage::unpack(pool, archive.string(), { 1 << 20, 10 }));
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error().message, "Installer archive " + archive.string() + " unpacks to more than 1048576 bytes");
    EXPECT_TRUE(temporary_folder_is_empty());
}

} // namespace
} // namespace service_core::install
