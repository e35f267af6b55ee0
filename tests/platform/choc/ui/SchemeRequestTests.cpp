#include <choc/ui/SchemeRequest.h>

#include <gtest/gtest.h>

namespace {

using choc::ui::decideSchemeRequest;
using choc::ui::percentDecode;
using choc::ui::PrivateOrigin;

TEST(SchemeRequest, PathsReachTheResourceCallbackDecodedWithoutQueryOrFragment) {
    const auto origin = *PrivateOrigin::parse("brisel-plugin://host");
    struct Case {
        const char* uri;
        const char* path;
    };
    const Case cases[] = {
        { "brisel-plugin://host/", "/" },
        { "brisel-plugin://host", "/" },
        { "brisel-plugin://host/index.html", "/index.html" },
        { "brisel-plugin://host/a%20b/c%2Bd.wav", "/a b/c+d.wav" },
        { "brisel-plugin://host/a+b", "/a+b" },
        { "brisel-plugin://host/x.js?v=1#top", "/x.js" },
        { "brisel-plugin://host/%E2%9C%93", "/\xE2\x9C\x93" },
        // Decoded, so the resource provider sees the climb it has to refuse.
        { "brisel-plugin://host/..%2F..%2Fetc%2Fpasswd", "/../../etc/passwd" },
        { "brisel-plugin://host/_file/%2Fhome%2Fu%2Fa.wav", "/_file//home/u/a.wav" },
    };
    for (const auto& c : cases) {
        const auto decision = decideSchemeRequest(origin, c.uri, "");
        EXPECT_EQ(decision.status, 200) << c.uri;
        EXPECT_EQ(decision.path, c.path) << c.uri;
    }
}

TEST(SchemeRequest, RequestsForOtherPlacesOrFromOtherOriginsAreRefused) {
    const auto origin = *PrivateOrigin::parse("brisel-plugin://host");
    struct Case {
        const char* uri;
        const char* requestOrigin;
        int status;
    };
    const Case cases[] = {
        { "brisel-plugin://host/a", "brisel-plugin://host", 200 },
        { "brisel-plugin://host/a", "null", 403 },
        { "brisel-plugin://host/a", "https://evil.example", 403 },
        { "brisel-plugin://host/a", "brisel-plugin://other", 403 },
        { "brisel-plugin://other/a", "", 404 },
        { "brisel-plugin://host.evil/a", "", 404 },
        { "brisel-plugin://host/a%00.wav", "", 400 },
        { "brisel-plugin://host/a%2", "", 400 },
        { "brisel-plugin://host/a%zz", "", 400 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(decideSchemeRequest(origin, c.uri, c.requestOrigin).status, c.status) << c.uri << " from " << c.requestOrigin;
}

TEST(SchemeRequest, PercentDecodingRefusesBrokenEscapes) {
    EXPECT_EQ(percentDecode("%41%62c%2f"), "Abc/");
    EXPECT_EQ(percentDecode(""), "");
    for (const char* broken : { "%", "%4", "%G1", "a%00b" })
        EXPECT_FALSE(percentDecode(broken)) << broken;
}

} // namespace
