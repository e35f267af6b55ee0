#include "ProxyRequest.h"

#include "CurlTransfer.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

namespace brisel {

namespace {

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when it is not a valid sequence.
size_t utf8SequenceLength(const std::string& text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80)
        return 1;
    size_t length = lead >= 0xf0 && lead <= 0xf4 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 && lead < 0xe0 ? 2 : 0;
    if (lead >= 0xf5)
        length = 0;
    if (length == 0 || i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k)
        if ((byte(i + k) & 0xc0) != 0x80)
            return 0;
    const unsigned char second = byte(i + 1);
    if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f) || (lead == 0xf0 && second < 0x90) ||
        (lead == 0xf4 && second > 0x8f))
        return 0;   // overlong forms, surrogates, beyond U+10FFFF
    return length;
}

bool isValidUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = utf8SequenceLength(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

void requireUtf8(const std::string& text, const char* what) {
    if (!isValidUtf8(text))
        throw std::runtime_error(std::string(what) + " is not valid UTF-8 text");
}

// A URL with a line break or another control character could end the request line early.
void requireSendableUrl(const std::string& url) {
    requireUtf8(url, "the URL");
    for (const unsigned char c : url)
        if (c < 0x20 || c == 0x7f)
            throw std::runtime_error("the URL holds a control character");
}

std::string decodeUtf8Lossy(const std::string& bytes) {
    static const std::string replacement = "\xEF\xBF\xBD";
    std::string text;
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const size_t length = utf8SequenceLength(bytes, i);
        if (length == 0) {
            text += replacement;
            ++i;
        } else {
            text.append(bytes, i, length);
            i += length;
        }
    }
    return text;
}

std::string decodeLatin1(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const unsigned char c : bytes) {
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else {
            text += static_cast<char>(0xc0 | c >> 6);
            text += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return text;
}

// The charset named in the answer's content type; UTF-8 when it names none (or one not known here).
std::string decodeBody(const std::string& bytes, const char* contentType) {
    const auto charset = juce::String(contentType).toLowerCase().fromFirstOccurrenceOf("charset=", false, false)
                             .upToFirstOccurrenceOf(";", false, false).trim().unquoted();
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii")
        return decodeLatin1(bytes);
    return decodeUtf8Lossy(bytes);
}

struct Collected {
    std::string body;
    std::size_t maxBytes = 0;
    bool tooLarge = false;
};

size_t collectBody(char* data, size_t size, size_t count, void* user) {
    auto& collected = *static_cast<Collected*>(user);
    const size_t bytes = size * count;
    if (collected.body.size() + bytes > collected.maxBytes) {
        collected.tooLarge = true;
        return 0;   // fails the transfer
    }
    collected.body.append(data, bytes);
    return bytes;
}

std::unique_ptr<Response> post(const std::string& url, const std::string& body, const char* contentTypeHeader,
                               const ProxyRequestLimits& limits) {
    CurlTransfer transfer;
    CURL* handle = transfer.handle();
    HeaderList headers(curl_slist_append(nullptr, contentTypeHeader), &curl_slist_free_all);
    if (!headers)
        throw std::runtime_error("the request headers cannot be built");
    Collected collected { {}, limits.maxBodyBytes, false };
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeout.count()));
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBodyBytes));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collectBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &collected);

    const CURLcode result = transfer.perform(limits.stop);
    if (collected.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
        throw std::runtime_error("the answer's body is larger than " + std::to_string(limits.maxBodyBytes) + " bytes");
    if (result == CURLE_ABORTED_BY_CALLBACK)
        throw std::runtime_error("the request was stopped");
    if (result != CURLE_OK)
        throw std::runtime_error(transfer.describe(result));

    char* contentType = nullptr;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &contentType);
    auto response = std::make_unique<Response>();
    response->status = static_cast<int>(transfer.status());
    response->body = decodeBody(collected.body, contentType);
    return response;
}

// application/x-www-form-urlencoded as the URL Standard serialises it.
std::string formEncode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string encoded;
    for (const unsigned char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' || c == '-' || c == '.' || c == '_') {
            encoded += static_cast<char>(c);
        } else if (c == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0xf];
        }
    }
    return encoded;
}

std::string formBody(const std::string& json) {
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(json);   // trailing whitespace is allowed, anything else fails
    } catch (const nlohmann::json::parse_error& e) {
        throw std::runtime_error(e.what());
    }
    if (!parsed.is_object())
        throw std::runtime_error(std::string("invalid type: ") + parsed.type_name() + ", expected an object of texts");
    std::string encoded;
    for (const auto& [name, value] : parsed.items()) {   // a repeated name keeps its later value
        if (!value.is_string())
            throw std::runtime_error(std::string("invalid type: ") + value.type_name() + " for the field \"" + name +
                                     "\", expected a text");
        if (!encoded.empty())
            encoded += '&';
        encoded += formEncode(name) + "=" + formEncode(value.get<std::string>());
    }
    return encoded;
}

} // namespace

std::unique_ptr<Response> proxy_post_request(const std::string& url, const std::string& body, const ProxyRequestLimits& limits) {
    requireSendableUrl(url);
    requireUtf8(body, "the body");
    return post(url, body, "content-type: application/json", limits);
}

std::unique_ptr<Response> proxy_post_form_data_request(const std::string& url, const std::string& body,
                                                       const ProxyRequestLimits& limits) {
    requireSendableUrl(url);
    requireUtf8(body, "the body");
    return post(url, formBody(body), "content-type: application/x-www-form-urlencoded", limits);
}

int get_status_code(const std::unique_ptr<Response>& response) { return response->status; }

std::string get_body(const std::unique_ptr<Response>& response) { return response->body; }

} // namespace brisel
