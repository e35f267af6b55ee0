#pragma once
// A real HTTPS server on 127.0.0.1 (cpp-httplib over OpenSSL) with a certificate from the test's own
// authority, standing in for the service API. Handlers are registered before `start`. By default it
// takes an ephemeral port and answers for 127.0.0.1 and localhost only; a test inside a network namespace
// of its own may give it the service's host names and port 443.

#include "TempDir.h"
#include "TestCertificates.h"

#include "service-core/client/Settings.h"

#include <httplib.h>

#include <memory>
#include <vector>
#include <string>
#include <thread>

namespace service_core::testing {

class TestServer {
public:
    explicit TestServer(const std::vector<std::string>& host_names = {}, int port = 0);
    ~TestServer();

    httplib::Server& routes() { return *server; }
    void start();

    int port() const { return bound_port; }
    std::string host() const { return "127.0.0.1:" + std::to_string(bound_port); }   // host:port
    // Settings that send every environment to this server and trust only the test authority.
    client::ServiceSettings settings() const;
    const TestCertificates& certificates() const { return files; }

private:
    TempDir dir;
    TestCertificates files;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread worker;
    int bound_port = 0;
    int wanted_port = 0;
};

} // namespace service_core::testing
