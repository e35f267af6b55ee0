/*
 * Drives the page's __downloadFileToDisk__ binding against a loopback HTTP server that has one
 * good file and one 404 page. Each test builds its own page with a temporary data folder, calls
 * the binding with JSON arguments, and compares the answer and the files left on disk. A real
 * download is waited for by pumping the message loop; refused arguments must be answered without
 * that.
 */
#include "PageFixture.h"
#include "ScopedEnv.h"

#include <LoopbackServer.h>
#include <MessageLoop.h>

#include <gtest/gtest.h>

namespace {

using namespace brisel::test;

struct DownloadPage {
    juce::TemporaryFile data;
    // Declared before page, so the variable is set while the page is built and is restored only
    // after the page is gone.
    ScopedEnv xdg { "XDG_DATA_HOME", data.getFile().getFullPathName().toStdString() };
    juce::File userFiles = data.getFile().getChildFile("Brisel/Plug-in");
    PageFixture page;
    LoopbackServer server;

    DownloadPage() {
        server.server.Get("/sample.wav", [](const httplib::Request&, httplib::Response& r) { r.set_content("RIFF....", "audio/wav"); });
        server.server.Get("/missing", [](const httplib::Request&, httplib::Response& r) {
            r.status = 404;
            r.set_content("not here", "text/html");
        });
        server.start();
    }
    ~DownloadPage() { data.getFile().deleteRecursively(); }

    std::shared_ptr<Answer> download(const std::string& path, const std::string& url) {
        auto args = choc::value::createEmptyArray();
        args.addArrayElement(path);
        args.addArrayElement(url);
        auto answer = page.start("__downloadFileToDisk__", choc::json::toString(args));
        EXPECT_TRUE(pumpUntil([&] { return answer->answered; }, std::chrono::seconds(20))) << url;
        return answer;
    }
};

TEST(DownloadBinding, DownloadsIntoTheUserFilesAndAnswersTheFullPath) {
    DownloadPage f;
    const auto answer = f.download("samples/one.wav", f.server.url("/sample.wav"));
    const auto file = f.userFiles.getChildFile("samples/one.wav");
    EXPECT_EQ(answer->error, "");
    EXPECT_EQ(answer->value, choc::json::toString(choc::value::Value(file.getFullPathName().toStdString())));
    EXPECT_EQ(file.loadFileAsString(), "RIFF....");

    // The 404 reply has a body, and neither that text nor an empty file may be left under the
    // target name.
    EXPECT_EQ(f.download("samples/two.wav", f.server.url("/missing"))->error, "Download failed with status code 404");
    EXPECT_FALSE(f.userFiles.getChildFile("samples/two.wav").exists());
}

TEST(DownloadBinding, ArgumentsAndPathsAreCheckedBeforeAnyDownload) {
    DownloadPage f;
    struct Case { std::string args; std::string error; };
    const auto url = f.server.url("/sample.wav");
    // The first four rows have the wrong count or type of arguments; the other three name a place
    // above the user files folder, an absolute one elsewhere, and the folder itself.
    const Case cases[] = {
        { "[]", "Invalid arguments" },
        { R"(["a.wav"])", "Invalid arguments" },
        { R"(["a.wav", 5])", "Invalid arguments" },
        { "[\"a.wav\", \"" + url + "\", 1]", "Invalid arguments" },
        { "[\"../escape.wav\", \"" + url + "\"]", "Invalid file path" },
        { "[\"/tmp/elsewhere.wav\", \"" + url + "\"]", "Invalid file path" },
        { "[\"\", \"" + url + "\"]", "Invalid file path" },
    };
    for (const auto& c : cases) {
        const auto answer = f.page.call("__downloadFileToDisk__", c.args);
        EXPECT_TRUE(answer.answered) << c.args;   // at once
        EXPECT_EQ(answer.error, c.error) << c.args;
    }
    EXPECT_FALSE(f.data.getFile().getSiblingFile("escape.wav").exists());
}

} // namespace
