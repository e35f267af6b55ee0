#include "HttpClient.h"

#include "service-core/common/Url.h"
#include "service-core/common/UrlForLog.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// HTTP/2 answers carry no reason phrase; these are the standard ones for the codes a download meets.
std::string standard_reason(long status) {
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return {};
    }
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view trim_line(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    return text;
}

struct StreamTransfer {
    std::stop_token stop;
    StreamCallbacks& callbacks;
    StreamHead head;
    bool head_reported = false;
    std::uint64_t received = 0;
    std::optional<Error> failure;   // a callback's error, which ended the transfer
    // The rate floor: the bytes that came since the window began must reach the rate by its end.
    std::uint64_t min_rate = 0;
    std::chrono::milliseconds window { 0 };
    std::chrono::steady_clock::time_point window_start = std::chrono::steady_clock::now();
    std::uint64_t window_start_bytes = 0;
    bool too_slow = false;

    bool below_floor(std::uint64_t downloaded) {
        const auto now = std::chrono::steady_clock::now();
        if (now - window_start < window)
            return false;
        const auto bytes = downloaded - std::min(downloaded, window_start_bytes);
        const auto elapsed_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now - window_start).count());
        if (bytes * 1000 < min_rate * elapsed_ms) {
            too_slow = true;
            return true;
        }
        window_start = now;
        window_start_bytes = downloaded;
        return false;
    }

    bool report_head() {
        if (head_reported)
            return true;
        head_reported = true;
        if (head.reason.empty())
            head.reason = standard_reason(head.status);
        if (auto accepted = callbacks.on_head(head); !accepted) {
            failure = accepted.error();
            return false;
        }
        return true;
    }
};

// Every head (also of redirects and interim answers) starts with its status line, so the values kept are
// those of the last head, which is the one whose body arrives.
size_t take_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<StreamTransfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        transfer.head = {};
        const auto code_start = line.find(' ');
        if (code_start != std::string_view::npos) {
            const auto rest = line.substr(code_start + 1);
            transfer.head.status = std::strtol(std::string(rest.substr(0, 3)).c_str(), nullptr, 10);
            if (rest.size() > 4)
                transfer.head.reason = std::string(trim_line(rest.substr(4)));
        }
        return line.size();
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && equals_ignoring_case(trim_line(line.substr(0, colon)), "content-length")) {
        const std::string value(trim_line(line.substr(colon + 1)));
        char* end = nullptr;
        errno = 0;
        const unsigned long long length = std::strtoull(value.c_str(), &end, 10);
        if (!value.empty() && value[0] != '-' && end && *end == '\0' && errno == 0)
            transfer.head.content_length = length;
    }
    return line.size();
}

size_t take_piece(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<StreamTransfer*>(user);
    const size_t bytes = size * count;
    if (transfer.stop.stop_requested() || !transfer.report_head())
        return 0;
    transfer.received += bytes;
    if (auto written = transfer.callbacks.on_piece(std::string_view(data, bytes)); !written) {
        transfer.failure = written.error();
        return 0;
    }
    return bytes;
}

int check_stream_stop(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<StreamTransfer*>(user);
    if (transfer.stop.stop_requested())
        return 1;
    return transfer.below_floor(static_cast<std::uint64_t>(std::max<curl_off_t>(downloaded, 0))) ? 1 : 0;
}

// What every GET sets: the URL and the protocols it may use, redirects to https only, certificate checks
// (against the configured authorities), the connect time-out and where curl writes its error text.
void set_get_options(CURL* handle, const std::string& url, const char* protocols, const HttpSettings& settings,
                     char* error_text) {
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, max_redirects);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (settings.ca_file)
        curl_easy_setopt(handle, CURLOPT_CAINFO, settings.ca_file->c_str());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
}

// Runs one transfer through a multi handle of its own, so that a stop request wakes the transfer at once
// instead of at curl's next progress call.
CURLcode run_transfer(CURL* easy, std::stop_token stop) {
    using MultiHandle = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;
    MultiHandle multi(curl_multi_init(), &curl_multi_cleanup);
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK)
        return CURLE_OUT_OF_MEMORY;
    CURLcode result = CURLE_OK;
    {
        std::stop_callback wake(stop, [handle = multi.get()] { curl_multi_wakeup(handle); });
        int running = 1;
        while (running) {
            if (stop.stop_requested()) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            if (running && curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
        }
        if (!running) {
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                    result = message->data.result;
        }
    }
    curl_multi_remove_handle(multi.get(), easy);
    return result;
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
    set_get_options(handle, request.url, "http,https", http_settings, error_text);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(http_settings.total_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &check_stop);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode result = run_transfer(handle, stop);
    if (result == CURLE_ABORTED_BY_CALLBACK)
        return Error(operation_cancelled);
    if (transfer.body_too_large)
        return Error("error reading the answer of " + url_for_log(request.url) + ": the body is larger than " +
                     std::to_string(http_settings.max_body_bytes) + " bytes");
    if (result != CURLE_OK) {
        const std::string reason = error_text[0] ? error_text : curl_easy_strerror(result);
        return Error("error sending request for url (" + url_for_log(request.url) + "): " + reason);
    }
    HttpResponse response;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(transfer.body);
    return response;
}

asio::awaitable<Expected<void>> HttpClient::stream_get(BlockingPool& pool, std::string url,
                                                      StreamCallbacks callbacks) const {
    auto job = [this, url = std::move(url), callbacks = std::move(callbacks)](std::stop_token stop) mutable {
        return perform_stream_get(url, callbacks, stop);
    };
    co_return co_await run_blocking(pool, std::move(job));
}

Expected<void> HttpClient::perform_stream_get(const std::string& url, StreamCallbacks& callbacks,
                                              std::stop_token stop) const {
    auto parsed = Url::parse(url);
    if (!parsed)
        return parsed.error();
    if (parsed->scheme() != "https")
        return Error("refusing to download from " + parsed->scheme() + "://" + parsed->host() + ": only https is allowed");

    EasyHandle easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy)
        return Error("unable to create an HTTP transfer");
    StreamTransfer transfer { stop, callbacks, {}, false, 0, std::nullopt };
    transfer.min_rate = http_settings.min_download_rate;
    transfer.window = http_settings.slow_download_window;
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* handle = easy.get();
    set_get_options(handle, url, "https", http_settings, error_text);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &take_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &take_piece);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &check_stream_stop);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode result = run_transfer(handle, stop);
    if (transfer.too_slow)
        std::snprintf(error_text, sizeof error_text, "the download stayed below %llu bytes a second for %.3g seconds",
                      static_cast<unsigned long long>(transfer.min_rate), transfer.window.count() / 1000.0);
    if (transfer.failure)
        return *transfer.failure;
    if (stop.stop_requested())
        return Error(operation_cancelled);
    const std::string reason = error_text[0] ? error_text : curl_easy_strerror(result);
    if (result != CURLE_OK && !transfer.head_reported)
        return Error("error sending request for url (" + url_for_log(url) + "): " + reason);
    if (result != CURLE_OK)
        return Error(stream_read_failed, Error(reason));
    // An empty body reaches no piece callback: the head is reported here.
    if (!transfer.report_head())
        return *transfer.failure;
    if (transfer.head.content_length && transfer.received != *transfer.head.content_length)
        return Error(stream_read_failed, Error("the body has " + std::to_string(transfer.received) +
                                               " bytes, the answer declared " +
                                               std::to_string(*transfer.head.content_length)));
    return {};
}

} // namespace service_core::client
