#include <plugin-core/core/UrlForLog.h>

#include <gtest/gtest.h>

namespace {

TEST(UrlForLog, StripsUserInformationAndKeepsTheRest) {
    struct Case { const char* url; const char* logged; };
    const Case cases[] = {
        { "https://user:password@host/a.wav", "https://host/a.wav" },
        { "https://user@host:8080/a.wav?x=1", "https://host:8080/a.wav?x=1" },
        { "http://u:p@ss@host/", "http://host/" },                         // '@' inside the password
        { "https://host/path@2x.wav", "https://host/path@2x.wav" },        // '@' in the path is no user
        { "https://host?mail=a@b", "https://host?mail=a@b" },
        { "https://host#a@b", "https://host#a@b" },
        { "https://user:pw@host", "https://host" },
        { "//user:pw@host/a", "//host/a" },
        { "file:///home/me/a@b.wav", "file:///home/me/a@b.wav" },
        { "FTP://name:secret@[::1]:21/x", "FTP://[::1]:21/x" },
        { "/home/me/a.wav", "/home/me/a.wav" },
        { "mailto:someone@host", "mailto:someone@host" },
        { "", "" },
        { "https://", "https://" },
        { "https://@host/", "https://host/" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(brisel::urlForLog(c.url), c.logged) << c.url;
}

} // namespace
