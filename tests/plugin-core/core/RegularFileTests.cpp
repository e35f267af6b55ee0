#include <plugin-core/core/RegularFile.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

struct Folder {
    juce::File root = juce::File::createTempFile("brisel-regular-file");
    Folder() { root.createDirectory(); }
    ~Folder() { root.deleteRecursively(); }
    std::string operator/(const char* name) const { return root.getChildFile(name).getFullPathName().toStdString(); }
};

// A FIFO would block an ordinary open for ever and /dev/zero would be read without end: each answers at
// once, and so does everything else that is no regular file of the allowed size.
TEST(RegularFile, ReadsOnlyRegularFilesWithinTheLimit) {
    Folder f;
    juce::File(f / "sound.wav").replaceWithText("0123456789");
    ASSERT_EQ(::mkfifo((f / "fifo").c_str(), 0600), 0);
    fs::create_symlink(f / "sound.wav", f / "link.wav");
    fs::create_symlink("/dev/zero", f / "zero.wav");
    fs::create_symlink("/proc/self/environ", f / "environ.wav");
    fs::create_symlink("/sys/kernel/mm/transparent_hugepage/enabled", f / "sys.wav");
    juce::File(f / "folder").createDirectory();

    struct Case { std::string path; size_t limit; bool read; };
    const Case cases[] = {
        { f / "sound.wav", 10, true }, { f / "link.wav", 100, true },
        { f / "sound.wav", 9, false }, { f / "missing.wav", 100, false }, { f / "folder", 100, false },
        { f / "fifo", 100, false }, { "/dev/zero", 100, false }, { f / "zero.wav", 100, false },
        { "/proc/self/status", 1 << 20, false }, { f / "environ.wav", 1 << 20, false },
        { f / "sys.wav", 1 << 20, false }, { "", 100, false }, { std::string("a\0b", 3), 100, false },
    };
    for (const auto& c : cases) {
        const auto bytes = brisel::readRegularFile(c.path, c.limit);
        EXPECT_EQ(bytes.has_value(), c.read) << c.path;
        if (bytes && c.read)
            EXPECT_EQ(bytes->toString(), "0123456789") << c.path;
    }
}

} // namespace
