#include "HttpClient.h"

#include "service-core/common/Url.h"

#include <curl/curl.h>

#include <memory>

namespace service_core::client {
namespace {

constexpr long max_redirects = 10;

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

struct Transfer {
    std::stop_token stop;
    std::string body;
    std::size_t max_body_bytes = 0;
    bool body_too_large = false;
};

size_t collect_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (transfer.body.size() + bytes > transfer.max_body_bytes) {
        transfer.body_too_large = true;
        return 0;   // makes curl fail the transfer
    }
    transfer.body.append(data, bytes);
    return bytes;
}

int check_stop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

bool is_loopback(const std::string& host) { return host == "127.0.0.1" || host == "[::1]" || host == "localhost"; }

// A header value that could start a header or line of its own is refused rather than sent.
bool is_safe_header_text(const std::string& text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

Expected<void> check_destination(const std::string& text) {
    auto url = Url::parse(text);
    if (!url)
        return url.error();
    if (url->scheme() == "https" || (url->scheme() == "http" && is_loopback(url->host())))
        return {};
    return Error("refusing to send a request to " + url->scheme() + "://" + url->host() + ": only https is allowed");
}

} // namespace

HttpClient::HttpClient(HttpSettings settings) : http_settings(std::move(settings)) {}

asio::awaitable<Expected<HttpResponse>> HttpClient::get(BlockingPool& pool, HttpRequest request) const {
    auto job = [this, request = std::move(request)](std::stop_token stop) { return perform_get(request, stop); };
    co_return co_await run_blocking(pool, std::move(job));
}

Expected<HttpResponse> HttpClient::perform_get(const HttpRequest& request, std::stop_token stop) const {
    if (auto allowed = check_destination(request.url); !allowed)
        return allowed.error();

    EasyHandle easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy)
        return Error("unable to create an HTTP transfer");
    HeaderList headers(nullptr, &curl_slist_free_all);
    for (const auto& [name, value] : request.headers) {
        if (!is_safe_header_text(name) || !is_safe_header_text(value) || name.find(':') != std::string::npos)
            return Error("refusing to send the header " + name + ": it holds a line break");
        const std::string line = name + ": " + value;
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown)
            return Error("unable to build the request headers");
        headers.release();
        headers.reset(grown);
    }

    Transfer transfer { stop, {}, http_settings.max_body_bytes, false };
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, max_redirects);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (http_settings.ca_file)
        curl_easy_setopt(handle, CURLOPT_CAINFO, http_settings.ca_file->c_str());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(http_settings.connect_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(http_settings.total_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &check_stop);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);

    const CURLcode result = curl_easy_perform(handle);
    if (result == CURLE_ABORTED_BY_CALLBACK)
        return Error(operation_cancelled);
    if (transfer.body_too_large)
        return Error("error reading the answer of " + request.url + ": the body is larger than " +
                     std::to_string(http_settings.max_body_bytes) + " bytes");
    if (result != CURLE_OK) {
        const std::string reason = error_text[0] ? error_text : curl_easy_strerror(result);
        return Error("error sending request for url (" + request.url + "): " + reason);
    }
    HttpResponse response;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(transfer.body);
    return response;
}

} // namespace service_core::client
