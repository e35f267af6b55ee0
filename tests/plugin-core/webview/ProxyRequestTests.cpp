#include <plugin-core/webview/ProxyRequest.h>

#include <LoopbackServer.h>
#include <UnansweredPort.h>

#include <gtest/gtest.h>

#include <future>

namespace {

using brisel::ProxyRequestLimits;
using brisel::proxy_post_form_data_request;
using brisel::proxy_post_request;
using brisel::test::LoopbackServer;

// Echoes what it received, answers with a chosen status, redirects, and misbehaves on request.
struct EchoServer : LoopbackServer {
    std::atomic<int> requests { 0 };

    EchoServer() {
        server.Post("/echo", [this](const httplib::Request& q, httplib::Response& r) {
            ++requests;
            const auto accept = q.get_header_value("accept");
            const auto agent = q.has_header("user-agent") ? "agent" : "no agent";
            r.set_content(q.get_header_value("content-type") + "|" + accept + "|" + agent + "|" + q.body, "text/plain");
        });
        server.Post(R"(/status/(\d+))", [](const httplib::Request& q, httplib::Response& r) {
            r.status = std::stoi(q.matches[1]);
            r.set_content("status page " + std::string(q.matches[1]), "text/html");
        });
        // /hop/N redirects N more times, then echoes.
        server.Post(R"(/hop/(\d+))", [this](const httplib::Request& q, httplib::Response& r) {
            const int left = std::stoi(q.matches[1]);
            r.status = 307;
            r.set_header("Location", left == 0 ? "/echo" : "/hop/" + std::to_string(left - 1));
        });
        server.Post("/to-file", [](const httplib::Request&, httplib::Response& r) {
            r.status = 307;
            r.set_header("Location", "file:///etc/passwd");
        });
        server.Post("/latin1", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(std::string("caf\xE9"), "text/plain; charset=ISO-8859-1");
        });
        server.Post("/broken-utf8", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(std::string("ok \xFF\xC3"), "text/plain");
        });
        server.Post("/big", [](const httplib::Request&, httplib::Response& r) { r.set_content(std::string(5000, 'b'), "text/plain"); });
        server.Post("/hang", [this](const httplib::Request&, httplib::Response& r) {
            waitForRelease();
            r.set_content("late", "text/plain");
        });
        // Announces more than it sends, then ends the connection.
        server.Post("/cut", [](const httplib::Request&, httplib::Response& r) {
            r.set_content_provider(1000, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset > 0)
                    return false;   // drops the connection mid-body
                sink.write("partial", 7);
                return true;
            });
        });
        start();
    }
};

TEST(ProxyRequest, JsonBodiesGoOutUnchangedAndEveryStatusIsAnAnswer) {
    EchoServer s;
    const auto echoed = proxy_post_request(s.url("/echo"), "{not json, sent as it is");
    EXPECT_EQ(brisel::get_status_code(echoed), 200);
    EXPECT_EQ(brisel::get_body(echoed), "application/json|*/*|no agent|{not json, sent as it is");
    EXPECT_EQ(brisel::get_body(echoed), brisel::get_body(echoed));   // the body can be read again
    for (const int status : { 404, 500 }) {
        const auto answer = proxy_post_request(s.url("/status/" + std::to_string(status)), "{}");
        EXPECT_EQ(brisel::get_status_code(answer), status);
        EXPECT_EQ(brisel::get_body(answer), "status page " + std::to_string(status));
    }
    EXPECT_EQ(brisel::get_body(proxy_post_request(s.url("/latin1"), "")), "caf\xC3\xA9");
    EXPECT_EQ(brisel::get_body(proxy_post_request(s.url("/broken-utf8"), "")), "ok \xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(ProxyRequest, FormBodiesAreUrlEncodedFieldsOfAnObjectOfTexts) {
    EchoServer s;
    struct Case { std::string json; std::string sent; };
    const Case cases[] = {
        { "{}", "" },
        { R"({"q":"a b&c=d","n":"\u00e9/+"})", "n=%C3%A9%2F%2B&q=a+b%26c%3Dd" },
        { "{\"k\":\"first\",\"k\":\"later\"} \n\t", "k=later" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(brisel::get_body(proxy_post_form_data_request(s.url("/echo"), c.json)),
                  "application/x-www-form-urlencoded|*/*|no agent|" + c.sent)
            << c.json;

    const std::string refused[] = { R"({"n":1})", R"({"a":"x","b":null})", R"({"o":{}})", "[]", R"("text")", R"({"a":"x"} x)", "{" };
    const int before = s.requests;
    for (const auto& json : refused)
        EXPECT_THROW(proxy_post_form_data_request(s.url("/echo"), json), std::runtime_error) << json;
    EXPECT_EQ(s.requests, before);   // nothing was sent
    try {
        proxy_post_form_data_request(s.url("/echo"), R"({"a":"x","count":2})");
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("count"), std::string::npos) << e.what();
    }
}

TEST(ProxyRequest, RedirectsAreFollowedTenTimesAndOnlyToWebAddresses) {
    EchoServer s;
    EXPECT_EQ(brisel::get_status_code(proxy_post_request(s.url("/hop/9"), "x")), 200);   // ten redirects
    EXPECT_THROW(proxy_post_request(s.url("/hop/10"), "x"), std::runtime_error);        // eleven
    EXPECT_THROW(proxy_post_request(s.url("/to-file"), "x"), std::runtime_error);
}

TEST(ProxyRequest, UnusableUrlsAndFailedTransfersThrowWithAReason) {
    EchoServer s;
    const std::string urls[] = {
        "file:///etc/passwd", "ftp://127.0.0.1/", "not a url", "http://127.0.0.1:1/refused",
        s.url("/echo") + "\r\nX-Injected: 1", std::string("http://127.0.0.1/\xFF"), s.url("/cut"),
    };
    for (const auto& url : urls) {
        try {
            proxy_post_request(url, "{}");
            ADD_FAILURE() << url << " was sent";
        } catch (const std::runtime_error& e) {
            EXPECT_GT(std::string(e.what()).size(), 5u) << url;
        }
    }
    EXPECT_THROW(proxy_post_request(s.url("/echo"), std::string("\xC3")), std::runtime_error);   // body not UTF-8
}

TEST(ProxyRequest, BodiesOverTheLimitFailWithAClearError) {
    EchoServer s;
    ProxyRequestLimits limits;
    limits.maxBodyBytes = 4999;
    try {
        proxy_post_request(s.url("/big"), "", limits);
        ADD_FAILURE() << "a body over the limit was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the answer's body is larger than 4999 bytes");
    }
    limits.maxBodyBytes = 5000;
    EXPECT_EQ(brisel::get_body(proxy_post_request(s.url("/big"), "", limits)).size(), 5000u);
}

TEST(ProxyRequest, ATimeOutOrAStopEndsAnUnansweredRequest) {
    EchoServer s;
    brisel::test::UnansweredPort unanswered;
    const std::string urls[] = { s.url("/hang"), "http://127.0.0.1:" + std::to_string(unanswered.port) + "/" };
    for (const auto& url : urls) {
        ProxyRequestLimits limits;
        limits.timeout = std::chrono::milliseconds(300);
        EXPECT_THROW(proxy_post_request(url, "{}", limits), std::runtime_error) << url;

        std::atomic<bool> stop { false };
        limits.timeout = std::chrono::seconds(30);
        limits.stop = &stop;
        auto request = std::async(std::launch::async, [&] { return proxy_post_request(url, "{}", limits); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto stopped = std::chrono::steady_clock::now();
        stop = true;
        ASSERT_EQ(request.wait_for(std::chrono::seconds(5)), std::future_status::ready) << url;
        EXPECT_THROW(request.get(), std::runtime_error);
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(1)) << url;
    }
}

} // namespace
