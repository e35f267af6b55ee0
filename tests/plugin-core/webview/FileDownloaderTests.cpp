/*
 * Runs a FileDownloader against an HTTP server on the loopback interface and checks both what the
 * listener hears and what is left on disk. Each request gets its own Outcome: callbacks add to it
 * under its lock, while the test blocks in wait() until the first end event arrives. Folder gives
 * a test a private directory, so counting its entries shows whether a temporary file stayed beside
 * the destination. The listener holds a bare pointer to its Outcome, so a test waits for the end,
 * cancels, or destroys the downloader before that Outcome goes out of scope.
 */
#include <plugin-core/webview/FileDownloader.h>

#include <LoopbackServer.h>
#include <UnansweredPort.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

namespace {

using brisel::FileDownloader;
using brisel::test::LoopbackServer;

// The offsets run 0, 7, 14, 21, 28 % 26 = 2, giving a, h, o, v, c. As 7 and 26 share no factor,
// all 26 letters pass before the text repeats, so a lost or misplaced piece shows up unless it is
// off by a multiple of 26.
std::string pattern(size_t bytes) {
    std::string text(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i)
        text[i] = static_cast<char>('a' + i * 7 % 26);
    return text;
}

struct FileServer : LoopbackServer {
    std::string body = pattern(300000);
    // Atomic because the handlers count on the server's threads while the test reads. A request to
    // /redirect counts too, once the client follows it to /file.
    std::atomic<int> gets { 0 };

    FileServer() {
        server.Get("/file", [this](const httplib::Request&, httplib::Response& r) {
            ++gets;
            r.set_content(body, "application/octet-stream");
        });
        server.Get("/slow", [this](const httplib::Request&, httplib::Response& r) {
            ++gets;
            waitForRelease(std::chrono::milliseconds(500));   // long enough for a second request to join
            r.set_content(body, "application/octet-stream");
        });
        server.Get(R"(/status/(\d+))", [](const httplib::Request& q, httplib::Response& r) {
            r.status = std::stoi(q.matches[1]);
            r.set_content("error page", "text/html");
        });
        server.Get("/redirect", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/file"); });
        // A redirect that leaves HTTP. The failure test expects status 302 for it, so the
        // downloader must stop at the redirect's own answer and not open the local file.
        server.Get("/to-file", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("file:///etc/passwd"); });
        server.Get("/hang", [this](const httplib::Request&, httplib::Response& r) {
            waitForRelease();
            r.set_content("late", "text/plain");
        });
        // Sends part of the body, then waits, or cuts the connection.
        server.Get(R"(/(stall|cut))", [this](const httplib::Request& q, httplib::Response& r) {
            const bool cut = q.matches[1] == "cut";
            // The library calls the provider again with the offset reached so far. The first call,
            // at offset 0, sends 1000 of the announced 300000 bytes; the second, at offset 1000,
            // returns false, which drops the connection with the body incomplete.
            r.set_content_provider(body.size(), "application/octet-stream", [this, cut](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset > 0) {
                    if (!cut)
                        waitForRelease();
                    return false;
                }
                sink.write(body.data(), 1000);
                return true;
            });
        });
        start();
    }
};

// What one request was told, in order.
struct Outcome {
    // Guards both vectors. Tests read them without it only once the end event has been seen or the
    // call that ends the transfer has returned.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;   // "complete", "error:<text>", "cancel"
    std::vector<double> progress;

    // The callbacks are matched by position: completion, error, progress, cancel. The first and
    // last have the same signature, so swapping them would still compile and only show as wrong
    // event names.
    FileDownloader::Listener listener() {
        return { [this] { add("complete"); }, [this](std::string_view e) { add("error:" + std::string(e)); },
                 [this](double p) {
                     // Progress does not notify, because wait() looks at events alone.
                     std::lock_guard guard(lock);
                     progress.push_back(p);
                 },
                 [this] { add("cancel"); } };
    }
    void add(std::string event) {
        std::lock_guard guard(lock);
        events.push_back(std::move(event));
        changed.notify_all();
    }
    // The predicate also covers an event that came before the wait began. After the limit the list
    // is returned empty, so the caller's comparison fails and the test does not hang. The whole
    // list is returned, so an extra event already recorded fails the comparison as well.
    std::vector<std::string> wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock guard(lock);
        changed.wait_for(guard, limit, [this] { return !events.empty(); });
        return events;
    }
};

// TemporaryFile only picks an unused name; the constructor makes a directory of it. The member
// root is initialised from temporary and so must stay declared after it.
struct Folder {
    juce::TemporaryFile temporary;
    juce::File root = temporary.getFile();
    Folder() { root.createDirectory(); }
    ~Folder() { root.deleteRecursively(); }
    juce::File file(const char* name) const { return root.getChildFile(name); }
    // Looks at the top level only. Hidden files are counted, so a temporary file whose name starts
    // with a dot would be noticed.
    int entries() const { return root.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"); }
};

TEST(FileDownloader, DownloadsIntoTheDestinationWithProgressAndNothingLeftBeside) {
    FileServer s;
    Folder folder;
    FileDownloader downloader;
    // The first pass has to create sub/dir, and the second replaces the got.bin that the first one
    // left, this time by way of a redirect.
    for (const char* path : { "/file", "/redirect" }) {
        Outcome outcome;
        const auto destination = folder.file("sub/dir/got.bin");
        downloader.downloadToFile({ destination, s.url(path), outcome.listener() });
        EXPECT_EQ(outcome.wait(), std::vector<std::string> { "complete" }) << path;
        EXPECT_TRUE(destination.loadFileAsString().toStdString() == s.body) << path;
        EXPECT_EQ(destination.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1);
        ASSERT_FALSE(outcome.progress.empty());
        EXPECT_DOUBLE_EQ(outcome.progress.back(), 1.0);
        // Equal neighbours are allowed; progress may repeat a value but must not fall back.
        EXPECT_TRUE(std::is_sorted(outcome.progress.begin(), outcome.progress.end()));
    }
}

// A name may use up the file-name limit (255 bytes): the download's temporary file beside it, which adds
// a dot and a six-character pattern, is cut to fit, also inside a character of several bytes.
TEST(FileDownloader, NamesUpToTheFileNameLimitDownload) {
    FileServer s;
    Folder folder;
    FileDownloader downloader;
    std::string accented;
    for (int i = 0; i < 127; ++i)
        accented += "\xc3\xa9";   // é: 254 bytes
    // The last name is 127 two-byte characters and one letter: 254 + 1 = 255 bytes but only 128
    // characters, so code that counted characters would take it for a short name.
    const std::string names[] = { std::string(247, 'a'), std::string(248, 'b'), std::string(251, 'c'), std::string(255, 'd'),
                                  accented + "e" };
    for (const auto& name : names) {
        Outcome outcome;
        // The UTF-8 conversion is spelled out because the plain char constructor of juce::String
        // expects ASCII.
        const auto destination = folder.root.getChildFile(juce::String::fromUTF8(name.data(), static_cast<int>(name.size())));
        downloader.downloadToFile({ destination, s.url("/file"), outcome.listener() });
        EXPECT_EQ(outcome.wait(), std::vector<std::string> { "complete" }) << name.size() << " bytes";
        EXPECT_TRUE(destination.loadFileAsString().toStdString() == s.body) << name.size() << " bytes";
        EXPECT_EQ(folder.entries(), 1) << name.size() << " bytes";
        // Each name is different, so without this the next round would count two entries.
        destination.deleteFile();
    }
}

TEST(FileDownloader, FailuresKeepTheOldFileAndLeaveNothingBehind) {
    FileServer s;
    brisel::test::UnansweredPort never;
    Folder folder;
    FileDownloader downloader;
    struct Case { std::string url; std::string error; };
    // The number tells how far a request got. With no usable HTTP answer it is -1; /cut still
    // reports 200, because the status line arrived before the connection broke, so a 200 alone
    // does not mean success.
    const Case cases[] = {
        { s.url("/status/404"), "Download failed with status code 404" },
        { s.url("/status/500"), "Download failed with status code 500" },
        { s.url("/cut"), "Download failed with status code 200" },
        { s.url("/to-file"), "Download failed with status code 302" },
        { "http://127.0.0.1:1/refused", "Download failed with status code -1" },
        { "file:///etc/passwd", "Download failed with status code -1" },
        { "ftp://127.0.0.1/x", "Download failed with status code -1" },
    };
    const auto destination = folder.file("kept.txt");
    for (const auto& c : cases) {
        // Written afresh for each case, so damage done by one failure can't hide or cause another.
        // The one entry counted below is this file.
        destination.replaceWithText("the old file");
        Outcome outcome;
        downloader.downloadToFile({ destination, c.url, outcome.listener() });
        EXPECT_EQ(outcome.wait(), std::vector<std::string> { "error:" + c.error }) << c.url;
        EXPECT_EQ(destination.loadFileAsString(), "the old file") << c.url;
        EXPECT_EQ(folder.entries(), 1) << c.url;
    }
}

TEST(FileDownloader, ADownloadOverTheLimitFails) {
    FileServer s;
    Folder folder;
    // One byte less than the 300000 byte body, which puts the failure right at the limit.
    FileDownloader downloader({ .maxBytes = 299999 });
    for (const char* path : { "/file", "/stall" }) {   // announced, and only counted while reading
        Outcome outcome;
        if (std::string(path) == "/stall")
            s.release();
        downloader.downloadToFile({ folder.file("big.bin"), s.url(path), outcome.listener() });
        EXPECT_EQ(outcome.wait(), std::vector<std::string> { "error:Download failed: the file is larger than 299999 bytes" });
        EXPECT_FALSE(folder.file("big.bin").exists());
        // There was no old file here, so the failed download must leave the folder completely
        // empty.
        EXPECT_EQ(folder.entries(), 0);
    }
}

TEST(FileDownloader, ASecondRequestForTheSameFileJoinsTheRunningDownload) {
    FileServer s;
    Folder folder;
    FileDownloader downloader;
    Outcome first, second;
    // The handler holds this answer back, so the transfer is still running when the next line asks
    // for the same destination and address.
    downloader.downloadToFile({ folder.file("shared.bin"), s.url("/slow"), first.listener() });
    downloader.downloadToFile({ folder.file("shared.bin"), s.url("/slow"), second.listener() });
    EXPECT_EQ(first.wait(), std::vector<std::string> { "complete" });
    EXPECT_EQ(second.wait(), std::vector<std::string> { "complete" });
    // One GET for two completions proves that the second caller was attached to the first
    // transfer. Its progress list, checked next, shows that a joined listener gets progress as
    // well as the end.
    EXPECT_EQ(s.gets, 1);
    EXPECT_FALSE(second.progress.empty());
    // Once ended, the next request downloads anew.
    Outcome third;
    downloader.downloadToFile({ folder.file("shared.bin"), s.url("/file"), third.listener() });
    EXPECT_EQ(third.wait(), std::vector<std::string> { "complete" });
    EXPECT_EQ(s.gets, 2);
}

TEST(FileDownloader, ADestinationThatCannotBeMadeFailsAtOnce) {
    Folder folder;
    // A regular file stands where the destination needs a parent directory, so creating the folder
    // fails before any connection is tried.
    folder.file("plain").replaceWithText("a file, not a folder");
    FileDownloader downloader;
    Outcome outcome;
    downloader.downloadToFile({ folder.file("plain/inside.bin"), "http://127.0.0.1:1/", outcome.listener() });
    ASSERT_EQ(outcome.events.size(), 1u);   // before downloadToFile returned
    // Calling rfind with position 0 tests for a prefix. The rest of the message is the system's
    // reason and varies, so it is only printed on failure.
    EXPECT_EQ(outcome.events[0].rfind("error:Failed to create destination file before downloading. Error: ", 0), 0u) << outcome.events[0];
    downloader.cancelFileDownload(folder.file("nothing-runs-here"));   // does nothing
}

// Cancelling, and destroying the downloader, end a transfer that is connecting, waiting for its answer, or
// reading a body that stalls, at once; the old file stays and nothing is left beside it.
TEST(FileDownloader, CancelAndDestructionStopATransferInEveryPhase) {
    FileServer s;
    brisel::test::UnansweredPort never;
    Folder folder;
    const std::string urls[] = { "http://127.0.0.1:" + std::to_string(never.port) + "/", s.url("/hang"), s.url("/stall") };
    const auto destination = folder.file("old.txt");
    for (const auto& url : urls) {
        destination.replaceWithText("the old file");
        // Held by pointer so that its destruction can be started and timed at a chosen moment.
        // Every address gets a new one.
        auto downloader = std::make_unique<FileDownloader>();
        Outcome cancelled, joined;
        downloader->downloadToFile({ destination, url, cancelled.listener() });
        downloader->downloadToFile({ destination, url, joined.listener() });
        // Gives the transfer time to reach the phase under test; cancelling at once might catch it
        // before it had connected.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto cancelling = std::chrono::steady_clock::now();
        downloader->cancelFileDownload(destination);
        EXPECT_LT(std::chrono::steady_clock::now() - cancelling, std::chrono::milliseconds(500)) << url;
        // Read without waiting: both the first and the joined listener must have been told by the
        // time cancelFileDownload returns.
        EXPECT_EQ(cancelled.events, std::vector<std::string> { "cancel" }) << url;
        EXPECT_EQ(joined.events, std::vector<std::string> { "cancel" }) << url;

        // Declared outside the downloader's lifetime, which reset() ends first, so a late callback
        // would still find a live object. Unlike cancelling, destruction tells the listener
        // nothing, and its list must stay empty.
        Outcome abandoned;
        downloader->downloadToFile({ destination, url, abandoned.listener() });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto closing = std::chrono::steady_clock::now();
        downloader.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::milliseconds(500)) << url;
        EXPECT_TRUE(abandoned.events.empty()) << url;
        EXPECT_EQ(destination.loadFileAsString(), "the old file") << url;
        EXPECT_EQ(folder.entries(), 1) << url;
    }
}

} // namespace
