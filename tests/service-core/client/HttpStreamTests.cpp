#include "service-core/client/HttpClient.h"

#include "../support/Async.h"
#include "../support/TestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace service_core::client {
namespace {

using namespace std::chrono_literals;

// Bytes that differ from position to position, so a dropped or repeated piece shows.
std::string varying_bytes(size_t count) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>((i * 7919 + i / 251) & 0xff);
    return bytes;
}

struct Received {
    std::vector<StreamHead> heads;
    std::string body;
    int pieces = 0;
};

StreamCallbacks recording(Received& received) {
    return { [&received](const StreamHead& head) -> Expected<void> {
                received.heads.push_back(head);
                return {};
            },
             [&received](std::string_view piece) -> Expected<void> {
                 received.body.append(piece);
                 ++received.pieces;
                 return {};
             } };
}

class StreamedGet : public ::testing::Test {
protected:
    void SetUp() override {
        server.routes().Get("/whole", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "application/octet-stream");
        });
        server.routes().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("no such installer", "text/plain");
        });
        server.routes().Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                if (offset >= body.size()) {
                    sink.done();
                    return true;
                }
                sink.write(body.data() + offset, std::min<size_t>(16384, body.size() - offset));
                return true;
            });
        });
        // Declares the whole length, then hangs up after a part of it.
        server.routes().Get("/cut", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(body.size(), "application/octet-stream",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset >= 20000)
                                             return false;
                                         sink.write(body.data() + offset, 20000 - offset);
                                         return true;
                                     });
        });
        // Sends a first part, then nothing until the test lets it go (bounded, so the server can stop).
        server.routes().Get("/stalls", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(body.size(), "application/octet-stream",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0) {
                                             sink.write(body.data(), 1000);
                                             return true;
                                         }
                                         for (int i = 0; i < 600 && !released; ++i)
                                             std::this_thread::sleep_for(50ms);
                                         return false;
                                     });
        });
        // Sends one byte every 20 ms, 50 bytes a second.
        server.routes().Get("/trickles", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(body.size(), "application/octet-stream",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (released)
                                             return false;
                                         std::this_thread::sleep_for(20ms);
                                         sink.write(body.data() + offset, 1);
                                         return true;
                                     });
        });
        // Sends small pieces slowly.
        server.routes().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(body.size(), "application/octet-stream",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (released)
                                             return false;
                                         std::this_thread::sleep_for(20ms);
                                         sink.write(body.data() + offset, std::min<size_t>(1000, body.size() - offset));
                                         return true;
                                     });
        });
        server.start();
        settings = server.settings().http;
    }

    void TearDown() override { released = true; }

    std::string url(const std::string& path) const { return "https://" + server.host() + path; }

    Expected<void> fetch(const std::string& path, StreamCallbacks callbacks) {
        const HttpClient client(settings);
        return testing::run_async(client.stream_get(pool, url(path), std::move(callbacks)));
    }

    std::string body = varying_bytes(100000);
    std::atomic<bool> released { false };
    testing::TestServer server;
    HttpSettings settings;
    BlockingPool pool { 2 };
};

TEST_F(StreamedGet, ReportsTheHeadOnceAndThenEveryPieceInOrder) {
    Received received;
    ASSERT_TRUE(fetch("/whole", recording(received)).has_value());
    ASSERT_EQ(received.heads.size(), 1u);
    EXPECT_EQ(received.heads[0].status, 200);
    EXPECT_EQ(received.heads[0].reason, "OK");
    EXPECT_EQ(received.heads[0].content_length, 100000u);
    EXPECT_GT(received.pieces, 1);
    EXPECT_EQ(received.body, body);
}

TEST_F(StreamedGet, AnErrorStatusComesWithItsReasonAndTheHeadCallbackCanRefuseTheBody) {
    Received received;
    auto callbacks = recording(received);
    callbacks.on_head = [&received](const StreamHead& head) -> Expected<void> {
        received.heads.push_back(head);
        return Error("refused " + std::to_string(head.status) + " " + head.reason);
    };
    const auto result = fetch("/missing", std::move(callbacks));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "refused 404 Not Found");
    EXPECT_EQ(received.pieces, 0);
}

TEST_F(StreamedGet, AChunkedAnswerHasNoDeclaredLength) {
    Received received;
    ASSERT_TRUE(fetch("/chunked", recording(received)).has_value());
    ASSERT_EQ(received.heads.size(), 1u);
    EXPECT_FALSE(received.heads[0].content_length.has_value());
    EXPECT_EQ(received.body, body);
}

TEST_F(StreamedGet, ABodyCutShortOfItsLengthIsAnError) {
    Received received;
    const auto result = fetch("/cut", recording(received));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, stream_read_failed);
    EXPECT_EQ(received.body, body.substr(0, received.body.size()));
    EXPECT_LT(received.body.size(), body.size());
}

TEST_F(StreamedGet, APieceCallbackThatFailsEndsTheTransferWithItsError) {
    Received received;
    auto callbacks = recording(received);
    callbacks.on_piece = [&received](std::string_view piece) -> Expected<void> {
        received.body.append(piece);
        return Error("disk full");
    };
    const auto result = fetch("/whole", std::move(callbacks));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "disk full");
    EXPECT_LT(received.body.size(), body.size());
}

TEST_F(StreamedGet, OnlyTrustedHttpsIsSpoken) {
    Received received;
    const HttpClient client(settings);
    const auto plain = testing::run_async(
        client.stream_get(pool, "http://127.0.0.1:" + std::to_string(server.port()) + "/whole", recording(received)));
    ASSERT_FALSE(plain.has_value());
    EXPECT_NE(plain.error().message.find("only https is allowed"), std::string::npos);

    const HttpClient untrusting(HttpSettings {});   // the system's authorities do not know the test's own
    const auto untrusted = testing::run_async(untrusting.stream_get(pool, url("/whole"), recording(received)));
    ASSERT_FALSE(untrusted.has_value());
    EXPECT_EQ(untrusted.error().message.rfind("error sending request for url", 0), 0u) << untrusted.error().message;
    EXPECT_TRUE(received.heads.empty());
}

// A failed request names its URL, but never the password or the tokens of its query and fragment.
TEST_F(StreamedGet, AFailedRequestNamesItsUrlWithoutUserInformationQueryOrFragment) {
    const std::string secret_url = "https://user:s3cret@" + server.host() + "/whole?token=s3cret#s3cret";
    const std::string logged = "(https://" + server.host() + "/whole)";
    const HttpClient untrusting(HttpSettings {});   // fails at the certificate, after the URL was taken
    Received received;
    const auto streamed = testing::run_async(untrusting.stream_get(pool, secret_url, recording(received)));
    std::stop_source stop;
    const auto fetched = untrusting.perform_get(HttpRequest { secret_url, {} }, stop.get_token());
    ASSERT_FALSE(streamed.has_value());
    ASSERT_FALSE(fetched.has_value());
    for (const auto& failure : { streamed.error(), fetched.error() }) {
        EXPECT_EQ(failure.message.rfind("error sending request for url " + logged, 0), 0u) << failure.message;
        EXPECT_EQ(failure.chain().find("s3cret"), std::string::npos) << failure.chain();
        EXPECT_EQ(failure.chain().find("user"), std::string::npos) << failure.chain();
    }
}

TEST_F(StreamedGet, AnAnswerSlowerThanTheRateFloorIsDroppedWithItsReason) {
    settings.min_download_rate = 1024;
    settings.slow_download_window = 2s;
    struct Case { const char* path; size_t at_least; };
    // The server holds on for 30 s; trickling, it would take 5000 s.
    const Case cases[] = { { "/stalls", 1000 }, { "/trickles", 1 } };
    for (const auto& c : cases) {
        Received received;
        const auto result = fetch(c.path, recording(received));
        ASSERT_FALSE(result.has_value()) << c.path;
        EXPECT_EQ(result.error().message, stream_read_failed) << c.path;
        EXPECT_EQ(result.error().chain(), std::string(stream_read_failed) +
                                              ": the download stayed below 1024 bytes a second for 2 seconds") << c.path;
        EXPECT_GE(received.body.size(), c.at_least) << c.path;
        EXPECT_LT(received.body.size(), 4096u) << c.path;
        EXPECT_EQ(received.body, body.substr(0, received.body.size())) << c.path;
    }

    // At a rate above the floor the same window lets the whole body through.
    settings.min_download_rate = 1000;
    Received received;
    ASSERT_TRUE(fetch("/slow", recording(received)).has_value());
    EXPECT_EQ(received.body, body);
}

TEST_F(StreamedGet, CancellingEndsTheTransferBetweenPieces) {
    std::atomic<int> pieces { 0 };
    std::string received;
    StreamCallbacks callbacks { [](const StreamHead&) -> Expected<void> { return {}; },
                                [&](std::string_view piece) -> Expected<void> {
                                    received.append(piece);
                                    ++pieces;
                                    return {};
                                } };
    const HttpClient client(settings);
    // Cancelled once a few pieces have arrived, as a dropped step would be.
    asio::io_context runtime;
    asio::cancellation_signal cancel;
    std::optional<Expected<void>> result;
    asio::co_spawn(
        runtime,
        [&]() -> asio::awaitable<void> {
            auto streaming = client.stream_get(pool, url("/slow"), std::move(callbacks));
            result.emplace(co_await std::move(streaming));
        },
        asio::bind_cancellation_slot(cancel.slot(), [](std::exception_ptr) {}));
    asio::steady_timer poll(runtime);
    std::function<void(std::error_code)> check = [&](std::error_code) {
        if (pieces >= 3 || result) {
            cancel.emit(asio::cancellation_type::terminal);
            return;
        }
        poll.expires_after(10ms);
        poll.async_wait(check);
    };
    check({});
    runtime.run();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().message, operation_cancelled);
    EXPECT_LT(received.size(), body.size());
    EXPECT_EQ(received, body.substr(0, received.size()));
}

} // namespace
} // namespace service_core::client
