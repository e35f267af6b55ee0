#include "service-core/common/UrlForLog.h"

#include <gtest/gtest.h>

namespace service_core {
namespace {

// What a request is sent to is read by the sending library's own parser; the host shown is the one it
// reaches, whatever an '@' elsewhere suggests.
TEST(UrlForLog, ShowsTheHostARequestReachesWithoutUserInformationQueryOrFragment) {
    struct Case { const char* url; const char* logged; };
    const Case cases[] = {
        // user information
        { "https://user:password@host/a.wav", "https://host/a.wav" },
        { "https://user@host:8080/a.wav?x=1", "https://host:8080/a.wav" },
        { "https://u%40x:p@host/", "https://host/" },                      // an encoded '@' in the user name
        { "https://user:pw@host", "https://host/" },
        { "https://@host/", "https://host/" },
        { "imap://user;AUTH=secret@host/", "imap://host/" },               // login options
        // an '@' after the host
        { "https://x?t=a@evil", "https://x/" },
        { "https://host?mail=a@b", "https://host/" },
        { "https://host#frag@evil", "https://host/" },
        { "https://host/a?next=/b@c#d", "https://host/a" },
        { "https://host/path@2x.wav", "https://host/path@2x.wav" },       // '@' in the path is no user
        // query and fragment
        { "https://host/x.tar.gz?token=secret&b=2", "https://host/x.tar.gz" },
        { "https://host/x.tar.gz#secret", "https://host/x.tar.gz" },
        // hosts and ports as the request is sent
        { "FTP://name:secret@[::1]:21/x", "ftp://[::1]:21/x" },
        { "https://[fe80::1%25eth0]:8443/p?k=v", "https://[fe80::1%25eth0]:8443/p" },
        { "https://u:p@[2001:db8::7]/", "https://[2001:db8::7]/" },
        { "https://HOST:443/a/../b", "https://HOST:443/b" },
        { "http://127.0.0.1:8080/a@b?c@d", "http://127.0.0.1:8080/a@b" },
        // texts no request can be sent to: an authority with an '@' names no host
        { "http://u:p@ss@host/", "http:///" },
        { "https://u:p#ss@host/a", "https:///a" },                         // '#' inside the password
        { "https://u:p?ss@host/a", "https:///a" },                         // '?' inside the password
        { "https://x y?t=a@evil", "https://" },
        { "//user:pw@host/a?q", "///a" },
        { "https://host:99999/?token=x", "https://host:99999/" },
        { "file:///home/me/a@b.wav", "file:///home/me/a@b.wav" },
        { "/home/me/a.wav?x", "/home/me/a.wav" },
        { "mailto:someone@host", "mailto:someone@host" },
        { "mailto:someone@host?subject=secret", "mailto:someone@host" },
        { "", "" },
        { "https://", "https://" },
        { "https://?#", "https://" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(url_for_log(c.url), c.logged) << c.url;
}

} // namespace
} // namespace service_core
