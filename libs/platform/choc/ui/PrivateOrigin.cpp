#include "PrivateOrigin.h"

#include <algorithm>
#include <cctype>

namespace choc::ui {

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool isSchemeText(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front())))
        return false;
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

bool isHostText(std::string_view text) {
    return !text.empty()
           && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; });
}

} // namespace

std::optional<PrivateOrigin> PrivateOrigin::parse(std::string_view uri) {
    const auto separator = uri.find("://");
    if (separator == std::string_view::npos)
        return std::nullopt;
    const auto scheme = uri.substr(0, separator);
    auto host = uri.substr(separator + 3);
    if (!host.empty() && host.back() == '/')
        host.remove_suffix(1);
    if (!isSchemeText(scheme) || !isHostText(host))
        return std::nullopt;
    return PrivateOrigin(lowered(scheme), lowered(host));
}

std::optional<std::string_view> PrivateOrigin::pathOf(std::string_view uri) const {
    const std::string prefix = text();
    if (uri.size() < prefix.size() || lowered(uri.substr(0, prefix.size())) != prefix)
        return std::nullopt;
    const auto rest = uri.substr(prefix.size());
    // "host.evil", "host:8080" and "host@evil" are other places.
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#')
        return std::nullopt;
    return rest;
}

bool PrivateOrigin::contains(std::string_view uri) const {
    return pathOf(uri).has_value();
}

} // namespace choc::ui
