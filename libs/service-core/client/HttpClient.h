#pragma once
// GET requests over libcurl with the system's proxy settings and certificate checks always on. Only https
// is spoken, plus plain http to a loopback address; redirects (at most 10) are followed to https only.
// Every transfer has a connect and a total time-out, and cancelling the awaiting operation aborts the
// transfer within about a second (curl's progress callback checks the stop request).

#include "Settings.h"

#include "service-core/common/BlockingPool.h"
#include "service-core/common/Error.h"

#include <string>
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

class HttpClient {
public:
    explicit HttpClient(HttpSettings settings = {});

    const HttpSettings& settings() const { return http_settings; }

    // The status code is reported, not judged: any complete answer succeeds.
    asio::awaitable<Expected<HttpResponse>> get(BlockingPool& pool, HttpRequest request) const;

    // Blocking form of `get`, for a job that already runs on the pool.
    Expected<HttpResponse> perform_get(const HttpRequest& request, std::stop_token stop) const;

private:
    HttpSettings http_settings;
};

} // namespace service_core::client
