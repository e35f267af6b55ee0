#pragma once
// Watches a socket's connection events on a thread of its own and hands each event to the callback of
// the same name in its configuration. The owner's thread creates and destroys it; destruction stops
// and joins the thread within one wait (100 ms) before libzmq's monitor is stopped, or at once after
// `interrupt`. A ZeroMQ error
// ends only the monitor's thread, with one line on standard output and in the log.

#include <zmq.hpp>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace brisel {

class ZMQConnectionMonitor : public zmq::monitor_t {
public:
    using EventCallback = std::function<void(const zmq_event_t& event, const char* address)>;

    struct MonitorConfig {
        std::string endpoint;
        std::optional<int> events;   // libzmq's event mask; every event when unset
        std::function<void()> on_monitor_started = [] {};
        EventCallback on_event_connected = ignore;
        EventCallback on_event_connect_delayed = ignore;
        EventCallback on_event_connect_retried = ignore;
        EventCallback on_event_listening = ignore;
        EventCallback on_event_bind_failed = ignore;
        EventCallback on_event_accepted = ignore;
        EventCallback on_event_accept_failed = ignore;
        EventCallback on_event_closed = ignore;
        EventCallback on_event_close_failed = ignore;
        EventCallback on_event_disconnected = ignore;
        EventCallback on_event_handshake_succeeded = ignore;
        EventCallback on_event_handshake_failed_no_detail = ignore;
        EventCallback on_event_handshake_failed_protocol = ignore;
        EventCallback on_event_handshake_failed_auth = ignore;
        EventCallback on_event_unknown = ignore;

        static void ignore(const zmq_event_t&, const char*) {}
    };

    static constexpr const char* threadExitMessage = "ZMQ monitor error, thread will exit: ";

    // Starts monitoring the socket and the monitor's thread; throws zmq::error_t when monitoring fails.
    ZMQConnectionMonitor(zmq::socket_t& socket, MonitorConfig configuration);
    ~ZMQConnectionMonitor() override;

    // Ends the monitor thread's wait now: stops libzmq's monitor on the socket, so the caller makes sure
    // that no other thread uses the socket meanwhile. Only destruction may follow.
    void interrupt();

    ZMQConnectionMonitor(const ZMQConnectionMonitor&) = delete;
    ZMQConnectionMonitor& operator=(const ZMQConnectionMonitor&) = delete;

private:
    void on_monitor_started() override;
    void on_event_connected(const zmq_event_t& e, const char* a) override { config.on_event_connected(e, a); }
    void on_event_connect_delayed(const zmq_event_t& e, const char* a) override { config.on_event_connect_delayed(e, a); }
    void on_event_connect_retried(const zmq_event_t& e, const char* a) override { config.on_event_connect_retried(e, a); }
    void on_event_listening(const zmq_event_t& e, const char* a) override { config.on_event_listening(e, a); }
    void on_event_bind_failed(const zmq_event_t& e, const char* a) override { config.on_event_bind_failed(e, a); }
    void on_event_accepted(const zmq_event_t& e, const char* a) override { config.on_event_accepted(e, a); }
    void on_event_accept_failed(const zmq_event_t& e, const char* a) override { config.on_event_accept_failed(e, a); }
    void on_event_closed(const zmq_event_t& e, const char* a) override { config.on_event_closed(e, a); }
    void on_event_close_failed(const zmq_event_t& e, const char* a) override { config.on_event_close_failed(e, a); }
    void on_event_disconnected(const zmq_event_t& e, const char* a) override { config.on_event_disconnected(e, a); }
    void on_event_handshake_succeeded(const zmq_event_t& e, const char* a) override { config.on_event_handshake_succeeded(e, a); }
    void on_event_handshake_failed_no_detail(const zmq_event_t& e, const char* a) override { config.on_event_handshake_failed_no_detail(e, a); }
    void on_event_handshake_failed_protocol(const zmq_event_t& e, const char* a) override { config.on_event_handshake_failed_protocol(e, a); }
    void on_event_handshake_failed_auth(const zmq_event_t& e, const char* a) override { config.on_event_handshake_failed_auth(e, a); }
    void on_event_unknown(const zmq_event_t& e, const char* a) override { config.on_event_unknown(e, a); }

    void run();

    MonitorConfig config;
    std::atomic<bool> stopRequested { false };
    std::thread thread;
};

} // namespace brisel
