#include "TestServer.h"

#include <chrono>
#include <stdexcept>

namespace service_core::testing {

TestServer::TestServer(const std::vector<std::string>& host_names, int port)
    : files(make_test_certificates(dir.path(), host_names)),
      server(std::make_unique<httplib::SSLServer>(files.server_certificate.c_str(), files.server_key.c_str())),
      wanted_port(port) {
    if (!server->is_valid())
        throw std::runtime_error("test server: TLS setup failed");
}

void TestServer::start() {
    bound_port = wanted_port == 0 ? server->bind_to_any_port("127.0.0.1")
                                  : (server->bind_to_port("127.0.0.1", wanted_port) ? wanted_port : -1);
    if (bound_port <= 0)
        throw std::runtime_error("test server: bind failed");
    worker = std::thread([this] { server->listen_after_bind(); });
    while (!server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
    server->stop();
    if (worker.joinable())
        worker.join();
}

client::ServiceSettings TestServer::settings() const {
    client::ServiceSettings settings;
    settings.hosts = { host(), host(), host(), host() };
    settings.http.ca_file = files.ca_file.string();
    return settings;
}

} // namespace service_core::testing
