#include <choc/ui/PrivateOrigin.h>

#include <gtest/gtest.h>

namespace {

using choc::ui::PrivateOrigin;

TEST(PrivateOrigin, IsReadFromTheCustomSchemeURI) {
    struct Case {
        const char* uri;
        const char* origin;   // nullptr: refused
    };
    const Case cases[] = {
        { "brisel-plugin://pellix.brisel.local", "brisel-plugin://pellix.brisel.local" },
        { "brisel-plugin://pellix.brisel.local/", "brisel-plugin://pellix.brisel.local" },
        { "Brisel-Plugin://Pellix.Local", "brisel-plugin://pellix.local" },
        { "", nullptr },
        { "brisel-plugin://", nullptr },
        { "brisel-plugin:host", nullptr },
        { "://host", nullptr },
        { "1scheme://host", nullptr },
        { "brisel-plugin://host/page", nullptr },
        { "brisel-plugin://host:8080", nullptr },
        { "brisel-plugin://user@host", nullptr },
    };
    for (const auto& c : cases) {
        const auto origin = PrivateOrigin::parse(c.uri);
        if (c.origin == nullptr) {
            EXPECT_FALSE(origin) << c.uri;
        } else {
            ASSERT_TRUE(origin) << c.uri;
            EXPECT_EQ(origin->text(), c.origin);
        }
    }
    const auto origin = PrivateOrigin::parse("brisel-plugin://host");
    EXPECT_EQ(origin->firstPageURI(), "brisel-plugin://host/");
    EXPECT_EQ(origin->userScriptPattern(), "brisel-plugin://host/*");
}

TEST(PrivateOrigin, ContainsOnlyAddressesOfItsOwnSchemeAndHost) {
    const auto origin = *PrivateOrigin::parse("brisel-plugin://host");
    struct Case {
        const char* uri;
        bool contained;
    };
    const Case cases[] = {
        { "brisel-plugin://host/", true },
        { "brisel-plugin://host", true },
        { "brisel-plugin://host/a/b.html?x=1#y", true },
        { "brisel-plugin://host?x", true },
        { "BRISEL-PLUGIN://HOST/", true },
        { "brisel-plugin://host.evil/", false },
        { "brisel-plugin://hostx/", false },
        { "brisel-plugin://host:80/", false },
        { "brisel-plugin://host@evil/", false },
        { "brisel-plugin://user@host/", false },
        { "brisel-plugin://other/", false },
        { "https://host/", false },
        { "about:blank", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(origin.contains(c.uri), c.contained) << c.uri;
}

} // namespace
