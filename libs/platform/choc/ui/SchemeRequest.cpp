#include "SchemeRequest.h"

namespace choc::ui {

namespace {

constexpr int forbidden = 403;
constexpr int notFound = 404;
constexpr int badRequest = 400;

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        const char decoded = static_cast<char>(high * 16 + low);
        if (decoded == '\0')
            return std::nullopt;
        out += decoded;
        i += 2;
    }
    return out;
}

SchemeRequestDecision decideSchemeRequest(const PrivateOrigin& origin, std::string_view uri, std::string_view requestOrigin) {
    if (!requestOrigin.empty() && requestOrigin != origin.text())
        return { forbidden, {} };
    const auto rest = origin.pathOf(uri);
    if (!rest)
        return { notFound, {} };
    auto path = *rest;
    if (const auto end = path.find_first_of("?#"); end != std::string_view::npos)
        path = path.substr(0, end);
    auto decoded = percentDecode(path);
    if (!decoded)
        return { badRequest, {} };
    if (decoded->empty())
        *decoded = "/";
    return { 200, std::move(*decoded) };
}

} // namespace choc::ui
