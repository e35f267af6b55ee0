#pragma once
// GET requests over libcurl with the system's proxy settings and certificate checks always on. Only https
// is spoken, plus plain http to a loopback address; redirects (at most 10) are followed to https only.
// Every transfer has a connect and a total time-out, and cancelling the awaiting operation aborts the
// transfer within about a second (curl's progress callback checks the stop request).

#include "Settings.h"

#include "service-core/common/BlockingPool.h"
#include "service-core/common/Error.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace service_core::client {

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;   // sent in this order
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// The head of the final answer of a streamed GET (after redirects).
struct StreamHead {
    long status = 0;
    std::string reason;                           // e.g. "Not Found"; the standard phrase when none was sent
    std::optional<std::uint64_t> content_length;  // the declared body length, when there is one
};

// What a streamed GET reports, in order: the head once, then every piece of the body as it arrives. A
// callback that fails ends the transfer at once with its error.
struct StreamCallbacks {
    std::function<Expected<void>(const StreamHead& head)> on_head;
    std::function<Expected<void>(std::string_view piece)> on_piece;
};

inline constexpr const char* stream_read_failed = "Error reading bytes from response stream";

class HttpClient {
public:
    explicit HttpClient(HttpSettings settings = {});

    const HttpSettings& settings() const { return http_settings; }

    // The status code is reported, not judged: any complete answer succeeds.
    asio::awaitable<Expected<HttpResponse>> get(BlockingPool& pool, HttpRequest request) const;

    // Blocking form of `get`, for a job that already runs on the pool.
    Expected<HttpResponse> perform_get(const HttpRequest& request, std::stop_token stop) const;

    // A GET whose body is handed over piece by piece instead of being kept. Only https (certificate checks
    // on, redirects to https only); no total time-out but the settings' rate floor; a body shorter than
    // its declared length, or one that comes slower than the floor, fails with "Error reading bytes from
    // response stream". Cancelling the awaiting operation ends the transfer between pieces. The callbacks
    // run on the pool's thread.
    asio::awaitable<Expected<void>> stream_get(BlockingPool& pool, std::string url, StreamCallbacks callbacks) const;
    Expected<void> perform_stream_get(const std::string& url, StreamCallbacks& callbacks, std::stop_token stop) const;

private:
    HttpSettings http_settings;
};

} // namespace service_core::client
