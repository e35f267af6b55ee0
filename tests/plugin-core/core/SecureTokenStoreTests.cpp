#include <plugin-core/core/LegacyAuthMigration.h>
#include <plugin-core/core/SecureTokenStore.h>
#include <plugin-core/core/TokenFileCipher.h>

#include <TestTokens.h>

#include <gtest/gtest.h>

#include <juce_cryptography/juce_cryptography.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using brisel::Result;
using brisel::SecureTokenStore;
using brisel::test::testToken;

struct TokenFolder {
    juce::TemporaryFile folder;
    juce::File file = folder.getFile().getChildFile("nested/info.cache");
    TokenFolder() = default;
    ~TokenFolder() { folder.getFile().deleteRecursively(); }

    void write(const std::vector<std::uint8_t>& bytes) const {
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        file.create();   // also when empty, which replaceWithData would delete
        file.appendData(bytes.data(), bytes.size());
    }
    std::vector<std::uint8_t> bytes() const {
        juce::MemoryBlock block;
        file.loadFileAsData(block);
        const auto* data = static_cast<const std::uint8_t*>(block.getData());
        return { data, data + block.getSize() };
    }
};

TEST(TokenFileCipher, EnciphersEachBlockWithBlowfishInLittleEndianHalves) {
    // Blowfish's published vector: key 0, block 0 gives 4EF99745 6198DD78; each half is stored little-endian.
    const brisel::TokenFileKey zeroKey {};
    const auto bytes = brisel::encipherToken(std::string(8, '\0'), zeroKey);
    ASSERT_EQ(bytes.size(), 16u);   // a whole block of padding follows eight bytes
    const std::vector<std::uint8_t> firstBlock(bytes.begin(), bytes.begin() + 8);
    EXPECT_EQ(firstBlock, (std::vector<std::uint8_t> { 0x45, 0x97, 0xF9, 0x4E, 0x78, 0xDD, 0x98, 0x61 }));
}

TEST(TokenFileCipher, TheBuildKeyIsTheConfiguredSetting) {
    const brisel::TokenFileKey expected { 0x5A, 0x17, 0xE2, 0x0C, 0x9B, 0x4D, 0x6F, 0x38 };
    EXPECT_EQ(brisel::tokenFileKey(), expected);
}

TEST(SecureTokenStore, FileRoundTripsTokensOfEveryLengthInWholeBlocks) {
    TokenFolder f;
    const auto store = SecureTokenStore::file(f.file);
    EXPECT_EQ(*store.load().value, "");   // nothing stored yet: empty, no error
    EXPECT_FALSE(store.load().error);
    const std::string tokens[] = { "", "a", "1234567", "12345678", "123456789", testToken(), "caf\xC3\xA9 \xF0\x9F\x8E\xB5" };
    for (const auto& token : tokens) {
        ASSERT_TRUE(store.store(token).ok()) << token.size();
        EXPECT_EQ(f.file.getSize(), static_cast<juce::int64>(8 * (token.size() / 8 + 1))) << token.size();
        const auto loaded = store.load();
        ASSERT_TRUE(loaded.ok()) << token.size();
        EXPECT_EQ(*loaded.value, token);
        EXPECT_EQ(f.bytes(), brisel::encipherToken(token, brisel::tokenFileKey()));
    }
    // A copy, and another store over the same file, see the same token.
    const auto copy = store;
    EXPECT_EQ(*copy.load().value, tokens[6]);
    EXPECT_EQ(*SecureTokenStore::file(f.file).load().value, tokens[6]);
}

TEST(SecureTokenStore, TheFileIsTheUsersOnlyAndReplacedWhole) {
    TokenFolder f;
    const auto store = SecureTokenStore::file(f.file);
    ASSERT_TRUE(store.store(testToken("one")).ok());
    struct stat info {};
    ASSERT_EQ(stat(f.file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A replacement is a new file moved over the old one: a link to the old file keeps the old bytes.
    const auto before = f.bytes();
    const auto link = f.file.getSiblingFile("old-link");
    ASSERT_EQ(::link(f.file.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE(store.store(testToken("two")).ok());
    juce::MemoryBlock old;
    link.loadFileAsData(old);
    EXPECT_EQ(std::vector<std::uint8_t>(static_cast<const std::uint8_t*>(old.getData()),
                                        static_cast<const std::uint8_t*>(old.getData()) + old.getSize()),
              before);
    EXPECT_EQ(*store.load().value, testToken("two"));
    ASSERT_EQ(stat(f.file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Nothing temporary is left beside it.
    EXPECT_EQ(f.file.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 2);
    EXPECT_EQ(f.file.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories, ".*"), 0);
}

TEST(SecureTokenStore, FilesThatDoNotDecipherAreErrorsNotTokens) {
    TokenFolder f;
    const auto store = SecureTokenStore::file(f.file);
    const brisel::TokenFileKey otherKey { 1, 2, 3, 4, 5, 6, 7, 8 };
    auto twoBlocks = brisel::encipherToken("0123456789", brisel::tokenFileKey());
    auto damaged = twoBlocks;
    damaged[12] ^= 0x40;   // inside the padding block
    // A block whose last byte is a padding length but whose other padding bytes are not.
    std::vector<std::uint8_t> badPadding { 'a', 'b', 'c', 'd', 'e', 7, 1, 3 };
    juce::uint32 halves[2];
    std::memcpy(halves, badPadding.data(), 8);
    juce::BlowFish(brisel::tokenFileKey().data(), 8).encrypt(halves[0], halves[1]);
    std::memcpy(badPadding.data(), halves, 8);
    const std::vector<std::uint8_t> cases[] = {
        {},                                                         // empty
        std::vector<std::uint8_t>(7, 'x'),                          // not whole blocks
        std::vector<std::uint8_t>(9, 'x'),
        brisel::encipherToken(testToken(), otherKey),               // another build's key
        std::vector<std::uint8_t>(twoBlocks.begin(), twoBlocks.begin() + 8),   // cut after one block
        damaged,
        badPadding,
    };
    for (const auto& bytes : cases) {
        f.write(bytes);
        const auto loaded = store.load();
        EXPECT_FALSE(loaded.ok()) << bytes.size();
        EXPECT_EQ(loaded.error.value_or(""), "Failed to read secure token") << bytes.size();
    }
    f.write(twoBlocks);
    EXPECT_EQ(*store.load().value, "0123456789");
}

TEST(SecureTokenStore, AFileThatCannotBeWrittenFailsWithTheStoreText) {
    TokenFolder f;
    f.folder.getFile().createDirectory();
    f.file.getParentDirectory().replaceWithText("a file where the folder should be");
    const auto stored = SecureTokenStore::file(f.file).store(testToken());
    EXPECT_FALSE(stored.ok());
    EXPECT_EQ(stored.error.value_or(""), "Failed to store secore token");

    TokenFolder g;
    g.file.createDirectory();   // a folder where the file should be
    EXPECT_EQ(SecureTokenStore::file(g.file).store(testToken()).error.value_or(""), "Failed to store secore token");
    EXPECT_TRUE(g.file.isDirectory());
}

TEST(SecureTokenStore, AStoreWithoutFunctionsThrows) {
    const SecureTokenStore empty({});
    EXPECT_THROW(empty.store("x"), std::bad_function_call);
    EXPECT_THROW(empty.load(), std::bad_function_call);
}

// A keychain stand-in over the store's own interface: what it holds and what it is asked.
struct LegacyItem {
    std::optional<std::string> text;   // nothing: the item is missing or unreadable
    bool storeFails = false;
    std::vector<std::string> stores;

    SecureTokenStore store() {
        return SecureTokenStore({ [this](const std::string& token) {
                                     stores.push_back(token);
                                     if (storeFails)
                                         return Result<bool>::failure("keychain refused");
                                     text = token;
                                     return Result<bool>::success(true);
                                 },
                                  [this] {
                                      return text ? Result<std::string>::success(*text)
                                                  : Result<std::string>::failure("no keychain item");
                                  } });
    }
};

TEST(LegacyAuthMigration, MovesALegacyLoginOnlyIntoAnEmptyReadableFile) {
    struct Case {
        const char* what;
        std::optional<std::vector<std::uint8_t>> file;   // the token file's bytes before, nothing: no file
        std::optional<std::string> legacy;
        std::string fileAfter;          // "" also when the file is unreadable or missing
        std::optional<std::string> legacyAfter;
    };
    const auto fileToken = brisel::encipherToken(testToken("file"), brisel::tokenFileKey());
    const auto emptyToken = brisel::encipherToken("", brisel::tokenFileKey());
    const Case cases[] = {
        { "no file, legacy login", std::nullopt, testToken("legacy"), testToken("legacy"), "{}" },
        { "empty token, legacy login", emptyToken, testToken("legacy"), testToken("legacy"), "{}" },
        { "file holds a token", fileToken, testToken("legacy"), testToken("file"), testToken("legacy") },
        { "unreadable file is kept", std::vector<std::uint8_t>(5, 'x'), testToken("legacy"), "", testToken("legacy") },
        { "no legacy item", std::nullopt, std::nullopt, "", std::nullopt },
        { "emptied legacy item", std::nullopt, "{}", "", "{}" },
        { "empty legacy text", std::nullopt, "", "", "" },
    };
    for (const auto& c : cases) {
        TokenFolder f;
        if (c.file)
            f.write(*c.file);
        LegacyItem legacy { c.legacy };
        const auto fileStore = SecureTokenStore::file(f.file);
        brisel::migrateLegacyAuthIfNeeded(fileStore, legacy.store());
        EXPECT_EQ(fileStore.load().value.value_or(""), c.fileAfter) << c.what;
        EXPECT_EQ(legacy.text, c.legacyAfter) << c.what;
        if (c.file && !fileStore.load().ok())
            EXPECT_EQ(f.bytes(), *c.file) << c.what;
        // Running again changes nothing.
        const auto stores = legacy.stores.size();
        brisel::migrateLegacyAuthIfNeeded(fileStore, legacy.store());
        EXPECT_EQ(legacy.stores.size(), stores) << c.what;
    }
}

TEST(LegacyAuthMigration, KeepsTheLegacyLoginWhenTheFileCannotTakeIt) {
    TokenFolder f;
    f.folder.getFile().createDirectory();
    f.file.getParentDirectory().replaceWithText("not a folder");
    LegacyItem legacy { testToken("legacy") };
    brisel::migrateLegacyAuthIfNeeded(SecureTokenStore::file(f.file), legacy.store());
    EXPECT_EQ(legacy.text, testToken("legacy"));
    EXPECT_TRUE(legacy.stores.empty());

    // A keychain that refuses to be emptied leaves the login in both places.
    TokenFolder g;
    LegacyItem stubborn { testToken("legacy"), true };
    brisel::migrateLegacyAuthIfNeeded(SecureTokenStore::file(g.file), stubborn.store());
    EXPECT_EQ(*SecureTokenStore::file(g.file).load().value, testToken("legacy"));
    EXPECT_EQ(stubborn.stores, std::vector<std::string> { "{}" });
}

// Runs the call on a thread of its own. One still blocked after 10 s fails the test and is let go by a
// writer opening the FIFO, so a broken reader cannot hang the suite.
template <typename Call>
auto withinDeadline(const juce::File& fifo, Call call) {
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the call waited for a writer at " << fifo.getFullPathName();
        const int fd = ::open(fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    return done.get();
}

// What stands at the token's path may be no regular file: a FIFO (which a blocking open would wait on
// for a writer, on the message thread while the editor opens) or a device. Each is an unreadable token
// file: the load fails, the migration leaves it and the keychain alone, and nobody waits.
TEST(SecureTokenStore, AFifoOrADeviceAtTheTokensPathIsUnreadableAndNeverWaitedOn) {
    TokenFolder f;
    f.file.getParentDirectory().createDirectory();
    ASSERT_EQ(::mkfifo(f.file.getFullPathName().toRawUTF8(), 0600), 0);
    const auto store = SecureTokenStore::file(f.file);
    const auto loaded = withinDeadline(f.file, [&] { return store.load(); });
    EXPECT_EQ(loaded.error.value_or("no error"), "Failed to read secure token");

    LegacyItem legacy { testToken("legacy") };
    withinDeadline(f.file, [&] {
        brisel::migrateLegacyAuthIfNeeded(store, legacy.store());
        return 0;
    });
    EXPECT_TRUE(legacy.stores.empty());
    EXPECT_EQ(legacy.text, testToken("legacy"));

    // The editor's own path: the edition's data folder holds the FIFO as "info.cache".
    TokenFolder home;
    const auto edition = home.folder.getFile().getChildFile("Brisel/Pellix");
    edition.createDirectory();
    ASSERT_EQ(::mkfifo(edition.getChildFile("info.cache").getFullPathName().toRawUTF8(), 0600), 0);
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string savedHome = saved ? saved : "";
    setenv("XDG_DATA_HOME", home.folder.getFile().getFullPathName().toRawUTF8(), 1);
    const brisel::AuthStorageInfo info { "Pellix", "pellix" };
    const auto token = withinDeadline(edition.getChildFile("info.cache"), [&] { return brisel::getAuthToken(info); });
    EXPECT_EQ(token, "");
    if (saved)
        setenv("XDG_DATA_HOME", savedHome.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");

    TokenFolder device;
    device.file.getParentDirectory().createDirectory();
    ASSERT_TRUE(juce::File("/dev/zero").createSymbolicLink(device.file, false));
    EXPECT_EQ(SecureTokenStore::file(device.file).load().error.value_or("no error"), "Failed to read secure token");
}

} // namespace
