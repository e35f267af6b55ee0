#pragma once
// HTTP POST requests that the page has the plug-in send: one complete request per call, blocking its
// thread (a pool thread, never the message or audio thread) until the answer's body has been read or the
// request has failed. Every status is an answer; any other failure throws an exception whose text says
// what went wrong. Each call builds its own client: nothing is reused between requests.
//
// Only http and https URLs are sent (redirects too, at most 10); a request takes at most 30 seconds; the
// answer's body is bounded (a larger body fails the call); a set stop flag ends the request early.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace brisel {

struct Response {
    std::string body;   // as UTF-8 text, bytes that do not decode as U+FFFD
    int status = 0;     // of the final answer
};

struct ProxyRequestLimits {
    std::size_t maxBodyBytes = 64u * 1024 * 1024;
    std::chrono::milliseconds timeout { std::chrono::seconds(30) };
    const std::atomic<bool>* stop = nullptr;
};

// The body is sent unchanged with "content-type" "application/json".
std::unique_ptr<Response> proxy_post_request(const std::string& url, const std::string& body,
                                             const ProxyRequestLimits& limits = {});
// The body must be one JSON object whose values are all texts; it is sent as
// application/x-www-form-urlencoded fields. Anything else fails before a request is sent.
std::unique_ptr<Response> proxy_post_form_data_request(const std::string& url, const std::string& body,
                                                       const ProxyRequestLimits& limits = {});

int get_status_code(const std::unique_ptr<Response>& response);
std::string get_body(const std::unique_ptr<Response>& response);

} // namespace brisel
