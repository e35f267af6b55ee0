#include "service-core/common/UrlForLog.h"

#include <gtest/gtest.h>

namespace service_core {
namespace {

TEST(UrlForLog, DropsUserInformationQueryAndFragmentAndKeepsTheRest) {
    struct Case { const char* url; const char* logged; };
    const Case cases[] = {
        { "https://user:password@host/a.wav", "https://host/a.wav" },
        { "https://user@host:8080/a.wav?x=1", "https://host:8080/a.wav" },
        { "http://u:p@ss@host/", "http://host/" },                         // '@' inside the password
        { "https://u:p#ss@host/a", "https://host/a" },                     // '#' inside the password
        { "https://u:p?ss@host/a", "https://host/a" },                     // '?' inside the password
        { "https://host/path@2x.wav", "https://host/path@2x.wav" },        // '@' in the path is no user
        { "https://host/x.tar.gz?token=secret&b=2", "https://host/x.tar.gz" },
        { "https://host/x.tar.gz#secret", "https://host/x.tar.gz" },
        { "https://host/a?next=/b@c#d", "https://host/a" },
        { "https://host?mail=a@b", "https://b" },                          // taken as user information: dropped
        { "https://user:pw@host", "https://host" },
        { "//user:pw@host/a?q", "//host/a" },
        { "file:///home/me/a@b.wav", "file:///home/me/a@b.wav" },
        { "FTP://name:secret@[::1]:21/x", "FTP://[::1]:21/x" },
        { "/home/me/a.wav", "/home/me/a.wav" },
        { "mailto:someone@host", "mailto:someone@host" },
        { "mailto:someone@host?subject=secret", "mailto:someone@host" },
        { "", "" },
        { "https://", "https://" },
        { "https://@host/", "https://host/" },
        { "https://?#", "https://" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(url_for_log(c.url), c.logged) << c.url;
}

} // namespace
} // namespace service_core
