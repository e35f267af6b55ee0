#include "DesktopFixture.h"

#include <plugin-core/core/UserAudioDirectory.h>
#include <plugin-core/webview/FileReveal.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace brisel::test;
using choc::value::Value;

std::string base64(const std::string& bytes) {
    return juce::Base64::toBase64(bytes.data(), bytes.size()).toStdString();
}

std::string contentOf(const juce::File& file) { return file.loadFileAsString().toStdString(); }

// Files left beside a target by a write that did not finish (the hidden temporary files).
int hiddenFilesIn(const juce::File& folder) {
    // Compares the count without hidden files with the full count, so the result is a flag and not
    // a number of files: with two visible files and three hidden ones, 2 differs from 5 and the
    // answer is 1.
    return folder.getNumberOfChildFiles(juce::File::findFiles | juce::File::ignoreHiddenFiles) == folder.getNumberOfChildFiles(juce::File::findFiles)
               ? 0
               : 1;
}

// ASSERT_EQ needs a function returning void, and when it fails it leaves only this helper; the
// failure is recorded, but the calling constructor or test goes on.
void makeLink(const juce::File& link, const juce::File& target) {
    ASSERT_EQ(::symlink(target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
}

void makeFifo(const juce::File& at) { ASSERT_EQ(::mkfifo(at.getFullPathName().toRawUTF8(), 0600), 0); }

struct FileTree : DesktopFixture {
    juce::File outside = root.getChildFile("outside");
    // The base fixture is complete before this body runs, so userFiles exists already. Tests rely
    // on the exact contents: "old" in keep.txt and "outside" in secret.txt show whether a write
    // went through a link.
    FileTree() {
        outside.createDirectory();
        outside.getChildFile("secret.txt").replaceWithText("outside");
        userFiles.getChildFile("folder").createDirectory();
        userFiles.getChildFile("folder/inner.txt").replaceWithText("inner");
        userFiles.getChildFile("keep.txt").replaceWithText("old");
        makeLink(userFiles.getChildFile("out-link"), outside);
        makeLink(userFiles.getChildFile("in-link"), userFiles.getChildFile("keep.txt"));
        makeFifo(userFiles.getChildFile("pipe"));
    }
    std::string path(const char* relative) const { return userFiles.getChildFile(relative).getFullPathName().toStdString(); }
};

TEST(FileBindings, StoreAudioFileReplacesTheFileWholeAndRefusesBadInput) {
    FileTree f;
    const auto audio = brisel::getUserAudioDirectory();
    const auto stored = audio.getChildFile("take.wav");
    struct Case { Value args; std::string error; };
    // The last row passes the argument and path checks and fails only because the folder named
    // missing does not exist: this binding does not create folders, whereas __writeFileToDisk__
    // below does.
    const Case refused[] = {
        { arguments({}), "Invalid arguments" },
        { arguments({ Value("take.wav") }), "Invalid arguments" },
        { arguments({ Value("take.wav"), Value(5) }), "Invalid arguments" },
        { arguments({ Value("take.wav"), Value("AAEC"), Value("x") }), "Invalid arguments" },
        { arguments({ Value("../escape.wav"), Value("AAEC") }), "Invalid file path" },
        { arguments({ Value(""), Value("AAEC") }), "Invalid file path" },
        { arguments({ Value("missing/sub.wav"), Value("AAEC") }), "failed to store audio file" },
    };
    for (const auto& c : refused)
        EXPECT_EQ(f.call("__storeAudioFile__", c.args).error, c.error) << choc::json::toString(c.args);
    EXPECT_FALSE(audio.getParentDirectory().getChildFile("escape.wav").exists());

    EXPECT_EQ(f.call("__storeAudioFile__", arguments({ Value("take.wav"), Value(base64("first content")) })).error, "");
    // Six bytes over thirteen: writing in place without cutting the file would leave
    // "secondcontent", and appending would leave "first contentsecond", so the comparison below
    // tells both from a full replacement.
    const auto second = f.call("__storeAudioFile__", arguments({ Value("take.wav"), Value(base64("second")) }));
    EXPECT_EQ(second.error, "");
    EXPECT_EQ(second.value, "null");
    EXPECT_EQ(contentOf(stored), "second");   // replaced, not appended to

    // In turn: a character outside the base64 alphabet, a length of 7 that is no multiple of four,
    // padding at the front, and a space in the middle.
    for (const char* bad : { "c2Vjb25k*A==", "c2Vjb25", "=AAA", "c2Vj b25k" }) {
        EXPECT_EQ(f.call("__storeAudioFile__", arguments({ Value("take.wav"), Value(bad) })).error, "invalid audio file data") << bad;
        EXPECT_EQ(contentOf(stored), "second") << bad;   // untouched, nothing half-written
    }
    // The length is given because the constructor would otherwise stop at the NUL. The four
    // characters before it are valid base64 by themselves, so code that treated the text as a C
    // string would accept it and store the shorter content.
    const std::string withNul("c2Vj\0b25k", 9);
    EXPECT_EQ(f.call("__storeAudioFile__", arguments({ Value("take.wav"), Value(withNul) })).error, "invalid audio file data");
    EXPECT_EQ(hiddenFilesIn(audio), 0);

    EXPECT_EQ(f.call("__storeAudioFile__", arguments({ Value("empty.wav"), Value("") })).error, "");
    EXPECT_TRUE(audio.getChildFile("empty.wav").existsAsFile());
    EXPECT_EQ(audio.getChildFile("empty.wav").getSize(), 0);

    // Set only now, after a 13-byte store succeeded, so the binding has to look at the variable
    // again in later calls. Eight characters decode to 6 bytes and pass; twelve decode to 9 and
    // are refused, so the file keeps its 6 bytes.
    ScopedEnv limit("BRISEL_MAX_FILE_DATA_BYTES", std::string("8"));
    EXPECT_EQ(f.call("__storeAudioFile__", arguments({ Value("take.wav"), Value("AAAAAAAA") })).error, "");
    EXPECT_EQ(f.call("__storeAudioFile__", arguments({ Value("take.wav"), Value("AAAAAAAAAAAA") })).error,
              "file data is larger than the limit of 8 bytes");
    EXPECT_EQ(stored.getSize(), 6);
}

TEST(FileBindings, WriteFileToDiskReplacesEntriesButNeverFoldersOrPlacesOutside) {
    FileTree f;
    const auto hi = base64("hi");
    struct Case { std::string path; std::string key; std::string error; };
    const Case refused[] = {
        { "", "UserFilesDirectory", "Invalid file path" },           // the base folder itself
        { ".", "UserFilesDirectory", "Invalid file path" },
        { f.userFiles.getFullPathName().toStdString(), "UserFilesDirectory", "Invalid file path" },
        { "../escape.txt", "UserFilesDirectory", "Invalid file path" },
        { "folder/../../escape.txt", "", "Invalid file path" },
        { "out-link/planted.txt", "UserFilesDirectory", "Invalid file path" },   // a link that leads out
        { f.outside.getChildFile("secret.txt").getFullPathName().toStdString(), "UserFilesDirectory", "Invalid file path" },
        { "folder", "UserFilesDirectory", "failed to store file" },   // never deleted, let alone recursively
    };
    for (const auto& c : refused)
        EXPECT_EQ(f.call("__writeFileToDisk__", arguments({ Value(c.path), Value(hi), Value(c.key) })).error, c.error) << c.path;
    EXPECT_EQ(contentOf(f.userFiles.getChildFile("folder/inner.txt")), "inner");
    EXPECT_EQ(contentOf(f.outside.getChildFile("secret.txt")), "outside");
    // "folder/../../escape.txt" steps into folder, back to Plug-in and up to Brisel, so a write
    // that followed it would have landed here.
    EXPECT_FALSE(f.root.getChildFile("data/Brisel/escape.txt").exists());
    EXPECT_FALSE(f.outside.getChildFile("planted.txt").exists());

    EXPECT_EQ(f.call("__writeFileToDisk__", arguments({ Value("a"), Value(hi) })).error, "Invalid arguments");
    EXPECT_EQ(f.call("__writeFileToDisk__", arguments({ Value("a"), Value(hi), Value(2) })).error, "Invalid arguments");

    // New folders on the way, an unknown key meaning the user files folder, the path answered.
    const auto made = f.call("__writeFileToDisk__", arguments({ Value("new/deeper/c.txt"), Value(hi), Value("NoSuchKey") }));
    EXPECT_EQ(made.error, "");
    EXPECT_EQ(made.value, jsonText(f.path("new/deeper/c.txt")));
    EXPECT_EQ(contentOf(f.userFiles.getChildFile("new/deeper/c.txt")), "hi");

    // A FIFO is replaced without being opened (opening it would wait for a reader); a link is replaced
    // and its target kept.
    EXPECT_EQ(f.call("__writeFileToDisk__", arguments({ Value("pipe"), Value(hi), Value("UserFilesDirectory") })).error, "");
    // Reading this back also shows that the entry is a regular file now; opening a FIFO for
    // reading would wait for a writer.
    EXPECT_EQ(contentOf(f.userFiles.getChildFile("pipe")), "hi");
    EXPECT_EQ(f.call("__writeFileToDisk__", arguments({ Value("in-link"), Value(base64("new")), Value("UserFilesDirectory") })).error, "");
    EXPECT_FALSE(f.userFiles.getChildFile("in-link").isSymbolicLink());
    EXPECT_EQ(contentOf(f.userFiles.getChildFile("in-link")), "new");
    EXPECT_EQ(contentOf(f.userFiles.getChildFile("keep.txt")), "old");

    // Bad content leaves the old file as it was and nothing beside it.
    EXPECT_EQ(f.call("__writeFileToDisk__", arguments({ Value("keep.txt"), Value("!!!!"), Value("UserFilesDirectory") })).error, "invalid file data");
    EXPECT_EQ(contentOf(f.userFiles.getChildFile("keep.txt")), "old");
    EXPECT_EQ(hiddenFilesIn(f.userFiles), 0);

    const auto data = f.page.processor->getPluginDataDirectory();
    const auto inData = f.call("__writeFileToDisk__", arguments({ Value("notes/n.txt"), Value(hi), Value("PluginDataDirectory") }));
    EXPECT_EQ(inData.value, jsonText(data.getChildFile("notes/n.txt").getFullPathName().toStdString()));
}

TEST(FileBindings, ResolveAnswersAPathOnlyWhereSomethingOfSizeAboveZeroIs) {
    FileTree f;
    f.userFiles.getChildFile("empty.txt").create();
    f.userFiles.getChildFile("one.txt").replaceWithText("1");
    struct Case { std::string path; std::string value; std::string error; };
    // An entry without size and a missing one both answer an empty string and no error, so a
    // caller cannot tell them apart; only a path that leaves the base is an error. The FIFO falls
    // in the first group because it reports size zero.
    const Case cases[] = {
        { "empty.txt", jsonText(""), "" },
        { "one.txt", jsonText(f.path("one.txt")), "" },
        { "missing.txt", jsonText(""), "" },
        { "pipe", jsonText(""), "" },
        { "folder", jsonText(f.path("folder")), "" },   // a folder reports a size
        { "../one.txt", "", "Invalid file path" },
        { "out-link/secret.txt", "", "Invalid file path" },
    };
    for (const auto& c : cases) {
        const auto answer = f.call("__resolveFilePathOnDisk__", arguments({ Value(c.path), Value("UserFilesDirectory") }));
        EXPECT_EQ(answer.error, c.error) << c.path;
        if (c.error.empty())
            EXPECT_EQ(answer.value, c.value) << c.path;
    }
    EXPECT_EQ(f.call("__resolveFilePathOnDisk__", arguments({ Value("one.txt") })).error, "Invalid arguments");
    EXPECT_EQ(f.call("__resolveFilePathOnDisk__", arguments({ Value("one.txt"), Value(1) })).error, "Invalid arguments");
}

TEST(FileBindings, FindFilesListsNonEmptyFilesDirectlyInsideWithoutLeavingTheBase) {
    FileTree f;
    const auto list = f.userFiles.getChildFile("list");
    list.createDirectory();
    list.getChildFile("a.txt").replaceWithText("a");
    list.getChildFile(".hidden").replaceWithText("h");
    list.getChildFile("empty.txt").create();
    list.getChildFile("sub").createDirectory();
    list.getChildFile("sub/deep.txt").replaceWithText("d");
    // Both links lead to files with content, so only the place of the target decides: to-keep ends
    // inside the base and is listed, to-secret ends outside and is left out.
    makeLink(list.getChildFile("to-keep"), f.userFiles.getChildFile("keep.txt"));
    makeLink(list.getChildFile("to-secret"), f.outside.getChildFile("secret.txt"));
    makeFifo(list.getChildFile("fifo"));

    const auto answer = f.call("__findFilesInFolder__", arguments({ Value("list") }));
    ASSERT_EQ(answer.error, "");
    auto found = choc::json::parse(answer.value);
    std::vector<std::string> paths;
    for (size_t i = 0; i < found.size(); ++i)
        paths.emplace_back(found[i].getString());
    // The answer's order is not part of the check, so the paths are sorted to match the expected
    // list, where "." comes before letters. A link is listed under its own path and not its
    // target's.
    std::sort(paths.begin(), paths.end());
    const std::vector<std::string> expected = { f.path("list/.hidden"), f.path("list/a.txt"), f.path("list/to-keep") };
    EXPECT_EQ(paths, expected);

    EXPECT_EQ(f.call("__findFilesInFolder__", arguments({ Value("nothing-here") })).value, "[]");
    for (const char* refused : { "", ".", "/", "..", "out-link" })
        EXPECT_EQ(f.call("__findFilesInFolder__", arguments({ Value(refused) })).error, "Invalid file path") << refused;
    EXPECT_EQ(f.call("__findFilesInFolder__", arguments({ Value(1) })).error, "Invalid arguments");
    EXPECT_EQ(f.call("__findFilesInFolder__", arguments({})).error, "Invalid arguments");

    // The folder has three files that qualify, so a limit of 2 has to cut the list; which ones
    // remain is left open.
    ScopedEnv limit("BRISEL_MAX_LISTED_FILES", std::string("2"));
    EXPECT_LE(choc::json::parse(f.call("__findFilesInFolder__", arguments({ Value("list") })).value).size(), 2u);
}

TEST(FileBindings, DeleteRemovesOnlyFilesInsideTheBase) {
    FileTree f;
    struct Case { std::string path; std::string error; };
    const Case cases[] = {
        { "folder", "" },          // a folder stays
        { "missing.txt", "" },
        { "in-link", "" },         // the link goes, its target stays
        { "../outside/secret.txt", "Invalid file path" },
        { "out-link/secret.txt", "Invalid file path" },
        { "", "Invalid file path" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.call("__deleteFileFromDisk__", arguments({ Value(c.path), Value("UserFilesDirectory") })).error, c.error) << c.path;
    EXPECT_TRUE(f.userFiles.getChildFile("folder/inner.txt").existsAsFile());
    EXPECT_FALSE(f.userFiles.getChildFile("in-link").isSymbolicLink());
    EXPECT_TRUE(f.userFiles.getChildFile("keep.txt").existsAsFile());
    EXPECT_TRUE(f.outside.getChildFile("secret.txt").existsAsFile());

    // Deleted last, because the checks above need keep.txt to show that deleting in-link spared
    // its target. The empty key works as the user files folder here.
    EXPECT_EQ(f.call("__deleteFileFromDisk__", arguments({ Value("keep.txt"), Value("") })).error, "");
    EXPECT_FALSE(f.userFiles.getChildFile("keep.txt").exists());
    EXPECT_EQ(f.call("__deleteFileFromDisk__", arguments({ Value("keep.txt") })).error, "Invalid arguments");
}

TEST(FileBindings, RevealShowsOnlyReadableRegularFilesAndFallsBackToOpeningTheFolder) {
    FileTree f;
    const auto file = f.userFiles.getChildFile("with space & 'quote'.txt");
    file.replaceWithText("x");
    const auto args = arguments({ Value(file.getFullPathName().toStdString()) });
    // The hidden UI is reported before the arguments are looked at: an empty list gets this
    // message here, and "Invalid arguments" once the editor is open.
    EXPECT_EQ(f.call("__revealFilePathOnDisk__", arguments({})).error, "do not try revealing a file when the UI is hidden!");
    EXPECT_EQ(f.call("__revealFilePathOnDisk__", args).error, "do not try revealing a file when the UI is hidden!");

    f.openEditor();
    const std::string unreadable = f.outside.getChildFile("secret.txt").getFullPathName().toStdString();
    ::chmod(unreadable.c_str(), 0);
    struct Case { Value args; std::string error; };
    const Case refused[] = {
        { arguments({}), "Invalid arguments" },
        { arguments({ Value(3) }), "Invalid arguments" },
        { arguments({ Value(f.path("folder")) }), "File does not exist on disk" },
        { arguments({ Value(f.path("missing")) }), "File does not exist on disk" },
        { arguments({ Value("keep.txt") }), "File does not exist on disk" },   // not absolute
        { arguments({ Value(f.path("pipe")) }), "File does not exist on disk" },
        { arguments({ Value("/proc/self/environ") }), "File does not exist on disk" },
        { arguments({ Value("/dev/zero") }), "File does not exist on disk" },
    };
    for (const auto& c : refused)
        EXPECT_EQ(f.call("__revealFilePathOnDisk__", c.args).error, c.error) << choc::json::toString(c.args);
    if (::geteuid() != 0)   // root reads everything
        EXPECT_EQ(f.call("__revealFilePathOnDisk__", arguments({ Value(unreadable) })).error, "File does not exist on disk");
    ::chmod(unreadable.c_str(), 0600);
    // The program starts apart from the call, so a wrong launch would show up late; hence the
    // short wait. This check has to come before the first accepted reveal, as the record file
    // stays once written.
    EXPECT_TRUE(f.startedWith("gdbus", std::chrono::milliseconds(200)).empty());

    EXPECT_EQ(f.call("__revealFilePathOnDisk__", args).error, "");
    const auto call = f.startedWith("gdbus");
    ASSERT_FALSE(call.empty());
    EXPECT_NE(std::find(call.begin(), call.end(), "org.freedesktop.FileManager1.ShowItems"), call.end());
    // The file is passed as a list of quoted URIs, which is why the encoding checked next matters:
    // a bare ' in the name would end the quoted text early, so it must become %27.
    EXPECT_NE(std::find(call.begin(), call.end(), "['" + brisel::fileUri(file) + "']"), call.end());
    EXPECT_NE(brisel::fileUri(file).find("with%20space%20%26%20%27quote%27.txt"), std::string::npos);
    EXPECT_TRUE(f.startedWith("xdg-open", std::chrono::milliseconds(300)).empty());

    f.fakeProgram("gdbus", 1);   // no file manager on the bus
    EXPECT_EQ(f.call("__revealFilePathOnDisk__", args).error, "");
    EXPECT_EQ(f.startedWith("xdg-open"), std::vector<std::string> { f.userFiles.getFullPathName().toStdString() });
}

TEST(FileBindings, SaveLogsArchivesTheLogFilesAloneIntoDownloads) {
    FileTree f;
    const auto logs = f.page.processor->logDirectory();
    logs.createDirectory();
    logs.getChildFile("log.txt").replaceWithText("newest line\n");
    logs.getChildFile("log.1.txt").replaceWithText("older line\n");
    const auto tokenFile = f.page.processor->getPluginDataDirectory().getChildFile("info.cache");
    tokenFile.replaceWithText("login-token-that-stays-private");
    // Ends in .txt like the logs, so a filter on the name alone would let it in, and with it the
    // content of a file from elsewhere.
    makeLink(logs.getChildFile("linked.txt"), tokenFile);

    auto save = [&](const Value& args) {
        auto answer = f.page.start("__saveLogsToDisk__", choc::json::toString(args));
        EXPECT_TRUE(pumpUntil([&] { return answer->answered; }));
        return *answer;
    };
    const auto archive = f.downloadsFolder.getChildFile("logs.zip");
    archive.replaceWithText(std::string(100000, 'x'));   // an older file of that name is replaced whole
    const auto saved = save(arguments({ Value("logs.zip") }));
    EXPECT_EQ(saved.error, "");
    EXPECT_EQ(saved.value, "true");

    juce::ZipFile zip(archive);
    std::vector<std::string> names;
    for (int i = 0; i < zip.getNumEntries(); ++i)
        names.push_back(zip.getEntry(i)->filename.toStdString());
    std::sort(names.begin(), names.end());
    // The archive's file name serves as the folder inside it, and linked.txt is missing from the
    // entries.
    EXPECT_EQ(names, (std::vector<std::string> { "logs.zip/log.1.txt", "logs.zip/log.txt" }));
    juce::MemoryBlock bytes;
    archive.loadFileAsData(bytes);
    EXPECT_LT(bytes.getSize(), 100000u);
    EXPECT_FALSE(bytes.toString().contains("login-token-that-stays-private"));
    // No editor was opened in this test: unlike the reveal binding, saving shows the archive
    // without one.
    const auto shown = f.startedWith("gdbus");
    EXPECT_NE(std::find(shown.begin(), shown.end(), "['" + brisel::fileUri(archive) + "']"), shown.end());
    EXPECT_EQ(hiddenFilesIn(f.downloadsFolder), 0);

    // With no logs left, the result is still a valid archive with no entries, and the answer is
    // true.
    for (const auto& file : { "log.txt", "log.1.txt", "linked.txt" })
        logs.getChildFile(file).deleteFile();
    EXPECT_EQ(save(arguments({ Value("empty.zip") })).value, "true");
    EXPECT_EQ(juce::ZipFile(f.downloadsFolder.getChildFile("empty.zip")).getNumEntries(), 0);

    EXPECT_EQ(f.page.call("__saveLogsToDisk__", choc::json::toString(arguments({ Value("../up.zip") }))).error, "Invalid file path");
    EXPECT_FALSE(f.root.getChildFile("home/up.zip").exists());
    EXPECT_EQ(f.page.call("__saveLogsToDisk__", "[]").error, "Invalid arguments");
    EXPECT_EQ(f.page.call("__saveLogsToDisk__", "[1]").error, "Invalid arguments");
    // A folder already has the name, so the archive cannot be put there. This answers false as a
    // value, while a bad path or bad arguments are errors.
    f.downloadsFolder.getChildFile("taken").createDirectory();
    EXPECT_EQ(save(arguments({ Value("taken") })).value, "false");
}

} // namespace
