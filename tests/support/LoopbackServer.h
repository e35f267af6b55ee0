#pragma once
// A cpp-httplib server on 127.0.0.1 at a port the kernel picks, answering the routes a test gives it on a
// thread of its own, stopped with the object. Handlers that hold their answer back wait for release(),
// which the destructor calls, so no request keeps the server from stopping.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace brisel::test {

class LoopbackServer {
public:
    httplib::Server server;

    LoopbackServer() = default;
    ~LoopbackServer() { stop(); }

    // Call after the routes are set.
    void start() {
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())   // a stop before the loop runs would be lost
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void stop() {
        release();
        if (thread.joinable()) {
            server.stop();
            thread.join();
        }
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    void release() { released = true; }
    // For handlers: waits until release() or the limit.
    bool waitForRelease(std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!released && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return released;
    }

    int port = 0;

private:
    std::thread thread;
    std::atomic<bool> released { false };
};

} // namespace brisel::test
