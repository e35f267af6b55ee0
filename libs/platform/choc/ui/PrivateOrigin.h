#pragma once
// The one origin whose pages may call the view's native functions and receive their answers: the custom
// scheme and host that the view was created with ("brisel-plugin://host"). Everything that decides
// whether a page, a message or a request belongs to the plug-in asks this.

#include <optional>
#include <string>
#include <string_view>

namespace choc::ui {

class PrivateOrigin {
public:
    // From a custom scheme URI "scheme://host" (a trailing "/" allowed); nullopt for anything else.
    static std::optional<PrivateOrigin> parse(std::string_view customSchemeURI);

    const std::string& scheme() const { return schemeName; }
    const std::string& host() const { return hostName; }
    std::string text() const { return schemeName + "://" + hostName; }   // as an "Origin" header names it
    std::string firstPageURI() const { return text() + "/"; }
    std::string userScriptPattern() const { return text() + "/*"; }     // WebKit's allow-list form

    // Whether the address is of this origin: same scheme and host (letter case aside), no user, no port.
    bool contains(std::string_view uri) const;
    // Where the address's path starts when it is of this origin.
    std::optional<std::string_view> pathOf(std::string_view uri) const;

private:
    PrivateOrigin(std::string scheme, std::string host) : schemeName(std::move(scheme)), hostName(std::move(host)) {}

    std::string schemeName;   // lower case
    std::string hostName;     // lower case
};

} // namespace choc::ui
