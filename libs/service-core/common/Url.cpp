#include "Url.h"

#include <curl/curl.h>

#include <memory>

namespace service_core {
namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

Error url_error(CURLUcode code) { return Error(std::string("invalid URL: ") + curl_url_strerror(code)); }

Expected<std::string> part(CURLU* handle, CURLUPart which) {
    char* text = nullptr;
    const CURLUcode code = curl_url_get(handle, which, &text, 0);
    if (code != CURLUE_OK)
        return url_error(code);
    std::string copy(text);
    curl_free(text);
    return copy;
}

} // namespace

Expected<Url> Url::parse(std::string_view text) {
    UrlHandle handle(curl_url(), &curl_url_cleanup);
    if (!handle)
        return Error("invalid URL: out of memory");
    const std::string input(text);
    // Without a default scheme the parser refuses relative references.
    const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK)
        return url_error(code);
    Url url;
    auto whole = part(handle.get(), CURLUPART_URL);
    auto scheme = part(handle.get(), CURLUPART_SCHEME);
    auto host = part(handle.get(), CURLUPART_HOST);
    if (!whole)
        return whole.error();
    if (!scheme)
        return scheme.error();
    if (!host)
        return host.error();
    for (const auto secret : { CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY, CURLUPART_FRAGMENT })
        curl_url_set(handle.get(), secret, nullptr, 0);
    auto destination = part(handle.get(), CURLUPART_URL);
    if (!destination)
        return destination.error();
    url.serialized = std::move(*whole);
    url.scheme_name = std::move(*scheme);
    url.host_name = std::move(*host);
    url.destination_text = std::move(*destination);
    return url;
}

Expected<Url> Url::from_json(const json::Value& value) {
    std::string text;
    if (auto failure = json::read_value(value, text))
        return *failure;
    return parse(text);
}

} // namespace service_core
