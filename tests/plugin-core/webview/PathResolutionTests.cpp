#include <plugin-core/webview/bindings/BaseFolders.h>
#include <plugin-core/webview/bindings/PathResolution.h>

#include "ScopedEnv.h"

#include <plugin-core/core/UserAudioDirectory.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace {

using namespace brisel::bindings;
namespace fs = std::filesystem;
using brisel::test::ScopedEnv;

// A base folder inside a temporary folder, with a neighbour outside the base to escape to.
struct Folders {
    juce::File root = juce::File::createTempFile("brisel-paths");
    juce::File base = root.getChildFile("base");
    juce::File outside = root.getChildFile("outside");
    Folders() {
        base.getChildFile("a").createDirectory();
        outside.createDirectory();
        outside.getChildFile("secret.txt").replaceWithText("secret");
    }
    ~Folders() { root.deleteRecursively(); }
    std::string basePath() const { return base.getFullPathName().toStdString(); }
    void link(const char* name, const juce::File& target) const {
        fs::create_symlink(target.getFullPathName().toStdString(), basePath() + "/" + name);
    }
};

TEST(PathResolution, PathsInsideTheBaseResolveToTheirNormalForm) {
    Folders f;
    struct Case { std::string path; std::string expected; };
    const Case cases[] = {
        { "a/b.wav", "/a/b.wav" }, { "a/../b.txt", "/b.txt" }, { "./c", "/c" }, { "a//d", "/a/d" },
        { "a/b/", "/a/b" }, { f.basePath() + "/x.wav", "/x.wav" }, { f.basePath() + "/a/./../y", "/y" }, { "../base/z", "/z" },
        { "new/deeper/file.wav", "/new/deeper/file.wav" },
        { "caf\xC3\xA9/\xE2\x82\xAC \xF0\x9F\x8E\xB5.wav", "/caf\xC3\xA9/\xE2\x82\xAC \xF0\x9F\x8E\xB5.wav" },
        { "\xED\x9F\xBF\xF4\x8F\xBF\xBF", "/\xED\x9F\xBF\xF4\x8F\xBF\xBF" },   // just below surrogates and the top
    };
    for (const auto& c : cases) {
        const auto resolved = resolvePathInside(c.path, f.base);
        ASSERT_TRUE(resolved.ok()) << c.path;
        EXPECT_EQ(resolved.value->getFullPathName().toStdString(), f.basePath() + c.expected) << c.path;
    }
    EXPECT_FALSE(f.base.getChildFile("new").exists());   // resolving creates nothing
}

TEST(PathResolution, HostilePathsAreRefused) {
    Folders f;
    f.link("escape", f.outside);
    f.link("dangling", f.outside.getChildFile("missing/deeper"));
    fs::create_symlink("loop", f.basePath() + "/loop");
    const std::string cases[] = {
        "", ".", "/", "..", "../x", "a/..", "a/../..", "a/../../x", "../outside/secret.txt",
        "/etc/passwd", f.basePath(), f.basePath() + "/", f.basePath() + "/../outside/x",
        "~root/x", "~/x", std::string("a\0b", 3), std::string(5000, 'a'), std::string(300, 'n') + "/x",
        "escape", "escape/secret.txt", "escape/new.wav", "dangling", "dangling/x", "loop/x",
        juce::String(f.basePath()).toUpperCase().toStdString() + "/x",   // case-sensitive, as on Linux
        // Ill-formed UTF-8, which juce::File would decode into "." or "/" after the checks
        "\xC0\xAE\xC0\xAE/outside/secret.txt", "a/\xC0\xAF..\xC0\xAF..\xC0\xAFoutside", "\xE0\x80\xAE\xE0\x80\xAE/outside",
        "\xF0\x80\x80\xAE", "a\xED\xA0\x80", "a\xF4\x90\x80\x80", "a\xFF", "a\x80", "a\xC3", "a\xE2\x82",
    };
    for (const auto& path : cases) {
        const auto resolved = resolvePathInside(path, f.base);
        EXPECT_FALSE(resolved.ok()) << path.substr(0, 80) << " -> " << (resolved.ok() ? resolved.value->getFullPathName() : "");
        EXPECT_EQ(resolved.error.value_or(""), invalidFilePath) << path.substr(0, 80);
    }
    EXPECT_EQ(f.outside.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
}

TEST(PathResolution, LinksThatStayInsideAndALinkedBaseWork) {
    Folders f;
    f.link("alias", f.base.getChildFile("a"));
    const auto viaAlias = resolvePathInside("alias/x.wav", f.base);
    ASSERT_TRUE(viaAlias.ok());
    EXPECT_EQ(viaAlias.value->getFullPathName().toStdString(), f.basePath() + "/alias/x.wav");

    const auto linkedBase = f.root.getChildFile("linked-base");
    fs::create_symlink(f.basePath(), linkedBase.getFullPathName().toStdString());
    const auto viaLinkedBase = resolvePathInside("a/x.wav", linkedBase);
    ASSERT_TRUE(viaLinkedBase.ok());
    EXPECT_EQ(viaLinkedBase.value->getFullPathName(), linkedBase.getFullPathName() + "/a/x.wav");
    EXPECT_FALSE(resolvePathInside("../outside/x", linkedBase).ok());
}

TEST(PathResolution, AMissingBaseStillBoundsItsPaths) {
    Folders f;
    const auto missing = f.root.getChildFile("not-yet");
    EXPECT_TRUE(resolvePathInside("x.wav", missing).ok());
    EXPECT_FALSE(resolvePathInside("../outside/x", missing).ok());
}

TEST(BaseFolders, KeysSelectTheirFoldersAndAnythingElseIsUserFiles) {
    struct Case { const char* key; int id; };
    const Case cases[] = { { "UserFilesDirectory", 0 }, { "PluginDataDirectory", 1 }, { "UserAudioDirectory", 2 },
                           { "DownloadsDirectory", 3 }, { "Elsewhere", 0 }, { "", 0 }, { "downloadsdirectory", 0 } };
    for (const auto& c : cases)
        EXPECT_EQ(baseDirectoryIdFor(c.key), c.id) << c.key;
}

TEST(BaseFolders, FoldersFollowTheXdgRules) {
    Folders f;
    const auto home = f.root.getChildFile("home");
    home.createDirectory();
    ScopedEnv homeEnv("HOME", home.getFullPathName().toStdString());
    ScopedEnv dataEnv("XDG_DATA_HOME", f.root.getChildFile("data").getFullPathName().toStdString());
    ScopedEnv downloadEnv("XDG_DOWNLOAD_DIR", std::nullopt);
    ScopedEnv configEnv("XDG_CONFIG_HOME", std::nullopt);

    EXPECT_EQ(userFilesDirectory(), f.root.getChildFile("data/Brisel/Plug-in"));
    EXPECT_EQ(baseDirectory(7, f.outside), userFilesDirectory());
    EXPECT_EQ(baseDirectory(PluginDataDirectory, f.outside), f.outside);

    EXPECT_EQ(downloadsDirectory(), home);   // no Downloads folder
    home.getChildFile("Downloads").replaceWithText("a plain file");
    EXPECT_EQ(downloadsDirectory(), home);
    home.getChildFile("Downloads").deleteFile();
    home.getChildFile("Downloads").createDirectory();
    EXPECT_EQ(downloadsDirectory(), home.getChildFile("Downloads"));
    {
        ScopedEnv xdg("XDG_DOWNLOAD_DIR", f.outside.getFullPathName().toStdString());
        EXPECT_EQ(baseDirectory(DownloadsDirectory, f.base), f.outside);
    }
    ScopedEnv relative("XDG_DOWNLOAD_DIR", std::string("relative/dl"));
    EXPECT_EQ(downloadsDirectory(), home.getChildFile("Downloads"));
}

// After the environment, the user's user-dirs.dirs names the Downloads folder (a localised desktop
// names it otherwise), as the desktop writes it: "$HOME/..." or an absolute path, quoted, with escapes.
TEST(BaseFolders, TheUserDirsFileNamesTheDownloadsFolderAfterTheEnvironment) {
    Folders f;
    const auto home = f.root.getChildFile("home");
    const std::string localName = "T\xc3\xa9l\xc3\xa9" "chargements";
    const auto localised = home.getChildFile(juce::String::fromUTF8(localName.data(), static_cast<int>(localName.size())));
    const auto quoted = home.getChildFile("my \"dl\"");
    for (const auto& folder : { home.getChildFile("Downloads"), localised, quoted })
        folder.createDirectory();
    const auto config = f.root.getChildFile("config");
    config.createDirectory();
    ScopedEnv homeEnv("HOME", home.getFullPathName().toStdString());
    ScopedEnv downloadEnv("XDG_DOWNLOAD_DIR", std::nullopt);
    ScopedEnv configEnv("XDG_CONFIG_HOME", config.getFullPathName().toStdString());
    const std::string outside = f.outside.getFullPathName().toStdString();

    struct Case { std::string file; juce::File expected; };
    const Case cases[] = {
        { "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOWNLOAD_DIR=\"$HOME/" + localName + "\"\n", localised },
        { "# XDG_DOWNLOAD_DIR=\"$HOME/my \\\"dl\\\"\"\n  XDG_DOWNLOAD_DIR = \"" + outside + "\"\n", f.outside },
        { "XDG_DOWNLOAD_DIR=\"$HOME/my \\\"dl\\\"\"", quoted },
        { "XDG_DOWNLOAD_DIR=\"" + outside + "\"\nXDG_DOWNLOAD_DIR=\"$HOME/" + localName + "\"\n", localised },   // the last line counts
        { "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home },
        { "XDG_DOWNLOAD_DIR=\"$HOME\"\n", home },
        { "XDG_DOWNLOAD_DIR=\"$HOME/missing\"\n", home.getChildFile("Downloads") },   // no folder: the usual one
        { "XDG_DOWNLOAD_DIR=\"relative/dl\"\n", home.getChildFile("Downloads") },
        { "XDG_DOWNLOAD_DIR=\"$HOMEx/dl\"\n", home.getChildFile("Downloads") },
        { "XDG_DOWNLOAD_DIRS=\"" + outside + "\"\n", home.getChildFile("Downloads") },
        { "XDG_DOWNLOAD_DIR=\"" + outside + "\n", home.getChildFile("Downloads") },   // never closed
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(config.getChildFile("user-dirs.dirs").replaceWithText(juce::String::fromUTF8(c.file.data(), static_cast<int>(c.file.size()))));
        EXPECT_EQ(downloadsDirectory(), c.expected) << c.file;
    }

    config.getChildFile("user-dirs.dirs").replaceWithText("XDG_DOWNLOAD_DIR=\"$HOME/my \\\"dl\\\"\"\n");
    {
        ScopedEnv xdg("XDG_DOWNLOAD_DIR", outside);   // the environment comes first
        EXPECT_EQ(downloadsDirectory(), f.outside);
    }
    ScopedEnv unset("XDG_CONFIG_HOME", std::nullopt);   // then the file is ~/.config's
    EXPECT_EQ(downloadsDirectory(), home.getChildFile("Downloads"));
    home.getChildFile(".config").createDirectory();
    ASSERT_TRUE(config.getChildFile("user-dirs.dirs").moveFileTo(home.getChildFile(".config/user-dirs.dirs")));
    EXPECT_EQ(downloadsDirectory(), quoted);
}

// On disk in the cache folder (captures are large), never in the memory-backed runtime folder; private.
TEST(BaseFolders, UserAudioLivesPrivatelyInTheCacheFolder) {
    Folders f;
    const auto home = f.root.getChildFile("home");
    home.createDirectory();
    ScopedEnv homeEnv("HOME", home.getFullPathName().toStdString());
    ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", f.outside.getFullPathName().toStdString());
    struct Case { std::optional<std::string> cache; juce::File expected; };
    const Case cases[] = {
        { f.root.getChildFile("cache").getFullPathName().toStdString(), f.root.getChildFile("cache/Brisel/user-audio") },
        { std::nullopt, home.getChildFile(".cache/Brisel/user-audio") },
        { std::string("relative"), home.getChildFile(".cache/Brisel/user-audio") },
    };
    for (const auto& c : cases) {
        ScopedEnv cacheEnv("XDG_CACHE_HOME", c.cache);
        const auto folder = brisel::getUserAudioDirectory();
        EXPECT_EQ(folder, c.expected) << c.cache.value_or("unset");
        struct stat info {};
        ASSERT_EQ(::stat(folder.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    EXPECT_EQ(f.outside.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);   // only the secret
}

} // namespace
