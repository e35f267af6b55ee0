#pragma once
// One libcurl transfer for the page's requests and downloads, with the settings every such transfer
// shares: http and https only (redirects included, at most 10), certificates checked, the system's proxy
// variables. perform() blocks its thread (never the message or audio thread) until the transfer ends,
// and ends it early, in every phase (resolving, connecting, waiting for an answer, reading), as soon as
// its stop flag is set: at once when wake() follows, otherwise within stopCheckInterval.

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace brisel {

class CurlTransfer {
public:
    static constexpr long maxRedirects = 10;
    static constexpr std::chrono::milliseconds stopCheckInterval { 100 };

    CurlTransfer();   // throws std::runtime_error when libcurl cannot make a transfer
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    CURL* handle() const { return easy; }

    // CURLE_ABORTED_BY_CALLBACK when the stop flag ended it.
    CURLcode perform(const std::atomic<bool>* stop);
    // Any thread: makes a running perform() look at its stop flag now.
    void wake();

    long status() const;
    // What went wrong, in libcurl's words.
    std::string describe(CURLcode result) const;

private:
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};
};

} // namespace brisel
