#include "../core/LogTap.h"

#include <plugin-core/webview/ExternalBrowser.h>
#include <plugin-core/webview/bindings/WebResourceProvider.h>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using brisel::bindings::fetchResource;

struct Site {
    juce::TemporaryFile tmp;
    juce::File root = tmp.getFile();
    juce::File dist = root.getChildFile("Contents/dist");
    juce::File audio = root.getChildFile("user-audio");
    juce::File outside = root.getChildFile("outside");
    std::vector<std::string> opened;
    brisel::bindings::ResourceRoots roots;

    Site() {
        for (auto name : { "index.html", "app.js", "style.css", "font.woff2", "PAGE.HTML", "sub/deep.js" })
            write(dist.getChildFile(name), name);
        write(audio.getChildFile("take 1.wav"), "audio");
        write(outside.getChildFile("secret.txt"), "secret");
        write(outside.getChildFile("a+b.txt"), "plus");
        ::symlink(outside.getChildFile("secret.txt").getFullPathName().toRawUTF8(), dist.getChildFile("link.js").getFullPathName().toRawUTF8());
        ::symlink(outside.getChildFile("secret.txt").getFullPathName().toRawUTF8(), audio.getChildFile("link.wav").getFullPathName().toRawUTF8());
        audio.getChildFile("folder.wav").createDirectory();
        roots = { dist, audio, [this](const std::string& url) { return opened.push_back(url), true; } };
    }
    ~Site() { root.deleteRecursively(); }

    static void write(const juce::File& file, const char* text) {
        file.getParentDirectory().createDirectory();
        file.replaceWithText(text);
    }
    std::string serve(const std::string& path, std::string* mime = nullptr) {
        const auto resource = fetchResource(path, roots);
        if (!resource)
            return "<none>";
        if (mime)
            *mime = resource->mimeType;
        return std::string(resource->data.begin(), resource->data.end());
    }
};

TEST(WebResources, ServesBundleFilesWithTheirTypeAndFallsBackToIndex) {
    Site site;
    struct Case { std::string path; std::string body; std::string mime; };
    const Case cases[] = {
        { "/", "index.html", "text/html" },
        { "/index.html", "index.html", "text/html" },
        { "/app.js", "app.js", "application/javascript" },
        { "/style.css", "style.css", "text/css" },
        { "/font.woff2", "font.woff2", "application/octet-stream" },
        { "/PAGE.HTML", "PAGE.HTML", "application/octet-stream" },
        { "/sub/deep.js", "sub/deep.js", "application/javascript" },
        { "/settings", "index.html", "text/html" },
        { "/_audio", "index.html", "text/html" },
        { "/_audio/sub/take 1.wav", "index.html", "text/html" },
    };
    for (const auto& c : cases) {
        std::string mime;
        EXPECT_EQ(site.serve(c.path, &mime), c.body) << c.path;
        EXPECT_EQ(mime, c.mime) << c.path;
    }
}

TEST(WebResources, NeverServesFromOutsideItsRoots) {
    Site site;
    const auto secret = site.outside.getChildFile("secret.txt").getFullPathName().toStdString();
    const std::string attempts[] = {
        "/../outside/secret.txt", "/sub/../../outside/secret.txt", "/./../../outside/secret.txt", "/link.js",
        "/_audio/..", "/_audio/.", "/_audio/link.wav", "/_audio/folder.wav", "/_audio/",
        "/_file//dev/zero", "/_file//proc/self/environ", "/_file//sys/kernel/uevent_seqnum", "/_file/relative/x",
        "/_file//proc/../dev/zero",
        "/_file/" + site.outside.getFullPathName().toStdString(),   // a folder
    };
    for (const auto& path : attempts) {
        const auto body = site.serve(path);
        EXPECT_TRUE(body == "index.html" || body == "<none>") << path << " served " << body.substr(0, 20);
    }
    EXPECT_EQ(site.serve("/_file/" + secret), "secret");   // chosen files are served by absolute path
}

TEST(WebResources, AudioAndLocalFileRoutes) {
    Site site;
    std::string mime;
    EXPECT_EQ(site.serve("/_audio/take 1.wav", &mime), "audio");
    EXPECT_EQ(mime, "application/octet-stream");
    EXPECT_EQ(site.serve("/_audio/missing.wav"), "<none>");
    const auto plus = site.outside.getChildFile("a+b.txt").getFullPathName().toStdString();
    EXPECT_EQ(site.serve("/_file/" + plus), "<none>");   // "+" reads as a space
    site.write(site.outside.getChildFile("a b.txt"), "space");
    EXPECT_EQ(site.serve("/_file/" + plus), "space");
}

// A file over the view's limit is refused before it is read: a sparse file costs no disk and would
// take its whole size in memory if it were read first.
TEST(WebResources, FilesOverTheLimitAreRefusedBeforeReading) {
    Site site;
    const auto limit = static_cast<juce::int64>(choc::ui::WebView::maxResourceBytes);
    struct Case { juce::File file; std::string path; };
    const Case cases[] = {
        { site.outside.getChildFile("large.wav"), "/_file/" + site.outside.getChildFile("large.wav").getFullPathName().toStdString() },
        { site.audio.getChildFile("large.wav"), "/_audio/large.wav" },
    };
    for (const auto& c : cases) {
        {
            juce::FileOutputStream out(c.file);
            ASSERT_TRUE(out.openedOk());
            ASSERT_TRUE(out.setPosition(limit));
            out.writeByte(1);
        }
        EXPECT_EQ(site.serve(c.path), "<none>") << c.path;
        c.file.deleteFile();
    }
    EXPECT_EQ(site.serve("/_file/dev/zero"), "<none>");
    const auto atLimit = site.outside.getChildFile("at-limit.wav");   // the largest that is served
    ASSERT_TRUE(atLimit.create());
    ASSERT_EQ(::truncate(atLimit.getFullPathName().toRawUTF8(), limit), 0);
    const auto served = fetchResource("/_file/" + atLimit.getFullPathName().toStdString(), site.roots);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->data.size(), static_cast<size_t>(limit));
}

// Each layer of escapes is removed in turn (the view removed the first), and a NUL that was there
// or that either layer made is refused: it would cut the path or the address short.
TEST(WebResources, ANulFromAnyLayerOfEscapesIsRefused) {
    Site site;
    const auto secret = site.outside.getChildFile("secret.txt").getFullPathName().toStdString();
    const std::string nul(1, '\0');
    for (const auto& path : { "/_file/" + secret + "%00.wav", "/_file/" + secret + nul + ".wav", "/_file/" + secret + "%00" })
        EXPECT_EQ(site.serve(path), "<none>") << path.substr(0, path.find('\0'));
    site.write(site.outside.getChildFile("secret.txt%00.wav"), "named so");   // an escaped "%" is no NUL
    EXPECT_EQ(site.serve("/_file/" + secret + "%2500.wav"), "named so");

    for (const auto& path : { std::string("/_external/https%3A%2F%2Fexample.org%2Fa%00.b"), "/_external/https://example.org/a" + nul + ".b" })
        EXPECT_EQ(site.serve(path), "index.html");
    EXPECT_TRUE(site.opened.empty());
    EXPECT_EQ(site.serve("/_external/https%3A%2F%2Fexample.org%2Fa%2500.b"), "index.html");
    EXPECT_EQ(site.opened, std::vector<std::string> { "https://example.org/a%00.b" });
}

// The log tells a file that is not there from one that is there but cannot be read whole (one over
// the view's limit), for a page file and for the index that stands in for it.
TEST(WebResources, TheLogTellsAMissingFileFromAnUnreadableOne) {
    Site site;
    const auto dist = site.dist.getFullPathName().toStdString();
    auto oversize = [](const juce::File& file) {
        ASSERT_TRUE(file.create());
        ASSERT_EQ(::truncate(file.getFullPathName().toRawUTF8(), static_cast<off_t>(choc::ui::WebView::maxResourceBytes) + 1), 0);
    };
    oversize(site.dist.getChildFile("huge.js"));
    brisel::test::LogTap log;
    EXPECT_EQ(site.serve("/missing.js"), "index.html");
    EXPECT_EQ(site.serve("/huge.js"), "index.html");
    site.dist.getChildFile("index.html").deleteFile();
    EXPECT_EQ(site.serve("/missing.js"), "<none>");
    oversize(site.dist.getChildFile("index.html"));
    EXPECT_EQ(site.serve("/missing.js"), "<none>");
    const std::vector<std::string> expected = {
        "warning: Failed to locate web resource: " + dist + "/missing.js",
        "info: Attempting to load root web resource",
        "warning: Failed to load web resource: " + dist + "/huge.js",
        "info: Attempting to load root web resource",
        "warning: Failed to locate web resource: " + dist + "/missing.js",
        "info: Attempting to load root web resource",
        "error: Failed to locate root web resource: " + dist + "/index.html",
        "warning: Failed to locate web resource: " + dist + "/missing.js",
        "info: Attempting to load root web resource",
        "error: Failed to load root web resource: " + dist + "/index.html",
    };
    EXPECT_EQ(log.lines(), expected);
}

TEST(WebResources, ExternalAddressesAreOpenedAndThePageStays) {
    Site site;
    EXPECT_EQ(site.serve("/_external/https%3A%2F%2Fexample.org%2Fa%3Fb%3D1"), "index.html");
    ASSERT_EQ(site.opened.size(), 1u);
    EXPECT_EQ(site.opened[0], "https://example.org/a?b=1");
}

TEST(WebResources, WithoutAnIndexNothingIsServed) {
    Site site;
    site.dist.getChildFile("index.html").deleteFile();
    EXPECT_EQ(site.serve("/settings"), "<none>");
    EXPECT_EQ(site.serve("/app.js"), "app.js");
}

TEST(ExternalBrowser, RefusesEverythingButWebAddresses) {
    for (const auto* url : { "file:///etc/passwd", "javascript:alert(1)", "$(touch /tmp/x)", "", "ftp://x.org", "http://" })
        EXPECT_FALSE(brisel::openInExternalBrowser(url)) << url;
}

} // namespace
